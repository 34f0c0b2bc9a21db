// The 68000 instruction handlers and their helpers, shared by the interpreter
// (m68k.cpp) and the translated instruction files, each of which includes its own
// private copy (everything here sits in an anonymous namespace, so every file's
// compiler can inline and specialise the handlers for constant opcodes).
//
// The handlers are templates over the source of extension words (`Ext`): the
// interpreter reads them from the bus at `pc` (BusExt); translated code reads them from
// its constant tables through the record's `ext_cursor` (CursorExt). Everything else
// about an instruction (registers, flags, memory accesses and their order, clocks) is
// the same code for both, which is what lets a CPU pass between them at any instruction.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "m68k.h"

namespace {
using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;

// ---- Clock tables, indexed by effective-address slot ----------------------------
// Slots: Dn An (An) (An)+ -(An) (d16,An) (d8,An,Xn) .W .L (d16,PC) (d8,PC,Xn) #imm
constexpr u8 EAT_BW[12] = {0, 0, 4, 4, 6, 8, 10, 8, 12, 8, 10, 4};
// Each memory or immediate entry is the byte and word entry plus 4, for the second word on the
// bus: (d16,An) goes from 8 to 12.
constexpr u8 EAT_L[12] = {0, 0, 8, 8, 10, 12, 14, 12, 16, 12, 14, 8};
// MOVE adds these for its destination on top of the source time. A destination -(An) costs 4 where
// a source costs 6. The last three slots stay 0 because move_dest_ok keeps PC-relative and
// immediate destinations out.
constexpr u8 EAT_DST_BW[12] = {0, 0, 4, 4, 4, 8, 10, 8, 12, 0, 0, 0};
constexpr u8 EAT_DST_L[12] = {0, 0, 8, 8, 8, 12, 14, 12, 16, 0, 0, 0};
// This table and the next three hold the time of the whole instruction, so their handlers add
// nothing else. The zero slots are the modes outside M68K_EA_CONTROL, which kind_of sends to the
// illegal handler.
constexpr u8 LEA_T[12] = {0, 0, 4, 0, 0, 8, 12, 8, 12, 8, 12, 0};
constexpr u8 PEA_T[12] = {0, 0, 12, 0, 0, 16, 20, 16, 20, 16, 20, 0};
constexpr u8 JMP_T[12] = {0, 0, 8, 0, 0, 10, 14, 10, 12, 10, 14, 0};
constexpr u8 JSR_T[12] = {0, 0, 16, 0, 0, 18, 22, 18, 20, 18, 22, 0};
// The MOVEM tables give the time before the registers are counted. MOVEM.L of two registers to
// (An) takes 8 + 2 * 8 = 24 clocks.
constexpr u8 MOVEM_TO_MEM_T[12] = {0, 0, 8, 0, 8, 12, 14, 12, 16, 0, 0, 0};
constexpr u8 MOVEM_FROM_MEM_T[12] = {0, 0, 12, 12, 0, 16, 18, 16, 20, 16, 18, 0};

constexpr int SLOT_IMM = 11;

// Mode 7 spreads its register field over slots 7 to 11, so #imm (register 4) is slot 11. Registers
// 5 to 7 would index past the 12-entry tables; ea_field_ok and move_dest_ok refuse them before a
// handler is chosen.
constexpr int slot_of(int mode, int reg) { return mode < 7 ? mode : 7 + reg; }
inline int ea_time(int size, int slot) { return size == 4 ? EAT_L[slot] : EAT_BW[slot]; }
inline bool is_imm(int mode, int reg) { return mode == 7 && reg == 4; }

// Operand sizes in bytes from the usual size field (bits 7-6).
inline int size_field(u16 op) {
    // Size code 3 has no operand size. The dispatch rules give those opcodes to other families, so
    // a handler that calls size_field does not meet the 0.
    constexpr int sizes[4] = {1, 2, 4, 0};
    return sizes[(op >> 6) & 3];
}
inline u32 size_mask(int size) { return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu; }
inline u32 size_msb(int size) { return size == 1 ? 0x80u : size == 2 ? 0x8000u : 0x80000000u; }
// Bits above the size are ignored, so a whole register can be passed in: 0x12345680 as a byte
// gives 0xFFFFFF80.
inline u32 sext(u32 v, int size) {
    return size == 1 ? u32(i32(i8(v))) : size == 2 ? u32(i32(i16(v))) : v;
}

// ---- Bus ------------------------------------------------------------------------
// Through the record's callbacks, or straight into its RAM window (m68k_ram_window)
// where the callback would do just that. A window without memory has size 0, so the
// offset test alone stands for both.
inline const m68k_window& window_of(const m68k_cpu* c) { return m68k_windows[c->id & (M68K_WINDOWS - 1)]; }
// Outside the window's protected start (o: the offset in the window).
inline bool window_writable(const m68k_window& w, u32 o) {
    // The protected length is counted in units: a *protect of 2 with a unit of 512 leaves offsets
    // 0 to 1023 to the callback, and offset 1024 is the first stored directly.
    return !w.protect || o >= u32(*w.protect) * w.protect_unit;
}
inline u16 load_be16(const u8* p) {
    // memcpy makes no demand on the alignment of p. On a little-endian host the swap restores the
    // 68000 order, so the bytes 12 34 read as 0x1234.
    u16 v;
    memcpy(&v, p, 2);
    return std::endian::native == std::endian::big ? v : u16(v >> 8 | v << 8);
}
inline void store_be16(u8* p, u16 v) {
    if (std::endian::native != std::endian::big) v = u16(v >> 8 | v << 8);
    memcpy(p, &v, 2);
}

inline u32 rd8(m68k_cpu* c, u32 a) {
    a &= 0xFFFFFF;
    const m68k_window& w = window_of(c);
    // The subtraction is unsigned, so an address below the base wraps to a huge offset and one
    // comparison covers both ends. The record is compared because the slot is picked by id alone,
    // and the callback because replacing it must switch the direct path off.
    if (const u32 o = a - w.base; o < w.size && w.cpu == c && c->read8 == w.read8) return w.mem[o];
    return c->read8(a);
}
inline u32 rd16(m68k_cpu* c, u32 a) {
    // Bit 0 is dropped along with the top byte, so the callback gets the even address it is
    // promised. As the window's base and size are even too, the second byte of the word at o is
    // still inside it.
    a &= 0xFFFFFE;
    const m68k_window& w = window_of(c);
    if (const u32 o = a - w.base; o < w.size && w.cpu == c && c->read16 == w.read16) return load_be16(w.mem + o);
    return c->read16(a);
}
inline u32 rd32(m68k_cpu* c, u32 a) {
    // The high word is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated, and the bus must see the high word first.
    u32 hi = rd16(c, a);
    return hi << 16 | rd16(c, a + 2);
}
inline void wr8(m68k_cpu* c, u32 a, u32 v) {
    a &= 0xFFFFFF;
    const m68k_window& w = window_of(c);
    // A read-only window holds null write callbacks, which do not match the record's real one, so
    // its writes go to the callback. The protected start is tested last, once the offset is known
    // to lie in the window.
    if (const u32 o = a - w.base; o < w.size && w.cpu == c && c->write8 == w.write8 && window_writable(w, o))
        w.mem[o] = u8(v);
    else
        c->write8(a, u8(v));
}
inline void wr16(m68k_cpu* c, u32 a, u32 v) {
    a &= 0xFFFFFE;
    const m68k_window& w = window_of(c);
    if (const u32 o = a - w.base; o < w.size && w.cpu == c && c->write16 == w.write16 && window_writable(w, o))
        store_be16(w.mem + o, u16(v));
    else
        c->write16(a, u16(v));
}
inline void wr32(m68k_cpu* c, u32 a, u32 v) {
    wr16(c, a, v >> 16);
    wr16(c, a + 2, v);
}
// Predecrement forms store the low word first.
inline void wr32_low_first(m68k_cpu* c, u32 a, u32 v) {
    // The final memory is the same as with wr32; the difference is the order in which the write
    // callbacks see the two halves.
    wr16(c, a + 2, v);
    wr16(c, a, v >> 16);
}
inline u32 rdsz(m68k_cpu* c, u32 a, int size) {
    return size == 1 ? rd8(c, a) : size == 2 ? rd16(c, a) : rd32(c, a);
}
inline void wrsz(m68k_cpu* c, u32 a, int size, u32 v) {
    if (size == 1) wr8(c, a, v);
    else if (size == 2) wr16(c, a, v);
    else wr32(c, a, v);
}
inline void push32(m68k_cpu* c, u32 v) {
    c->a[7] -= 4;
    wr32(c, c->a[7], v);
}

// Dn of byte and word size replace only the low bits.
inline void set_dreg(m68k_cpu* c, int r, int size, u32 v) {
    u32 m = size_mask(size);
    // For example, writing the byte 0xFF to a register holding 0x12345678 leaves 0x123456FF. At
    // size 4 the mask covers the whole register.
    c->d[r] = (c->d[r] & ~m) | (v & m);
}

// ---- Extension-word sources -----------------------------------------------------
// The interpreter's: the word at pc, read through the bus.
struct BusExt {
    static u16 word(m68k_cpu* c) {
        // pc moves after each word, so on leaving a handler it points at the next instruction, and
        // a handler that needs the address of the extension word must save pc before calling this.
        u16 w = u16(rd16(c, c->pc));
        c->pc += 2;
        return w;
    }
    static u32 dword(m68k_cpu* c) {
        u32 hi = word(c);
        return hi << 16 | word(c);
    }
    // Steps over a word whose value the instruction does not need.
    static void skip(m68k_cpu* c) { c->pc += 2; }
};

// The translated code's: the instruction's constant extension words, at ext_cursor.
// pc still moves 2 per word, so it ends where the interpreter leaves it and PC-relative
// operands and return addresses come out the same.
struct CursorExt {
    static u16 word(m68k_cpu* c) {
        u16 w = *c->ext_cursor++;
        c->pc += 2;
        return w;
    }
    static u32 dword(m68k_cpu* c) {
        u32 hi = word(c);
        return hi << 16 | word(c);
    }
    static void skip(m68k_cpu* c) {
        // Both the cursor and pc must move even when the value is not needed; otherwise the next
        // word would be taken from the wrong place in the table, or the following instruction
        // would start at the wrong address.
        c->ext_cursor++;
        c->pc += 2;
    }
};

// ---- Flags ----------------------------------------------------------------------
constexpr u16 F_C = M68K_SR_C, F_V = M68K_SR_V, F_Z = M68K_SR_Z, F_N = M68K_SR_N, F_X = M68K_SR_X;

// The 16 conditions as bit sets over the NZVC nibble.
constexpr u16 make_cond(int cc) {
    // Bit f of the result says whether the condition holds when the flags N Z V C read as the
    // number f. Condition 7 (Z set) is true for 4 to 7 and 12 to 15, which gives 0xF0F0.
    u16 bits = 0;
    for (int f = 0; f < 16; f++) {
        bool n = f & 8, z = f & 4, v = f & 2, c = f & 1, t = false;
        switch (cc) {
            case 0: t = true; break;
            case 1: t = false; break;
            case 2: t = !c && !z; break;
            case 3: t = c || z; break;
            case 4: t = !c; break;
            case 5: t = c; break;
            case 6: t = !z; break;
            case 7: t = z; break;
            case 8: t = !v; break;
            case 9: t = v; break;
            case 10: t = !n; break;
            case 11: t = n; break;
            case 12: t = n == v; break;
            case 13: t = n != v; break;
            case 14: t = !z && n == v; break;
            case 15: t = z || n != v; break;
        }
        if (t) bits |= u16(1u << f);
    }
    return bits;
}
constexpr u16 COND[16] = {make_cond(0), make_cond(1), make_cond(2), make_cond(3),
                          make_cond(4), make_cond(5), make_cond(6), make_cond(7),
                          make_cond(8), make_cond(9), make_cond(10), make_cond(11),
                          make_cond(12), make_cond(13), make_cond(14), make_cond(15)};

// The low four bits of SR are N, Z, V and C from bit 3 down, the same order as f in make_cond, so
// they serve directly as the bit number.
inline bool cond(u16 sr, int cc) { return (COND[cc] >> (sr & 0xF)) & 1; }

// N and Z from a logic result, V = C = 0, X kept.
inline void f_logic(m68k_cpu* c, u32 r, int size) {
    u16 f = c->sr & ~u16(0xF);
    // Both tests apply the size themselves, so r may carry stray bits above it, as when op_logic
    // passes a result that still holds the upper part of Dn.
    if (r & size_msb(size)) f |= F_N;
    if (!(r & size_mask(size))) f |= F_Z;
    c->sr = f;
}

// a + b (+ x) at the size. With `extended` (ADDX), Z is only cleared, never set.
inline u32 f_add(m68k_cpu* c, u32 s, u32 d, int size, u32 x = 0, bool extended = false) {
    u32 m = size_mask(size), t = size_msb(size);
    u32 r = (s + d + x) & m;
    // Carry is worked out from the top bits of the operands and the result, so 32-bit sums need no
    // wider type. For bytes, 0x20 + 0xF0 gives 0x10 with the top bit of ~r & (s | d) set, hence a
    // carry; the operands differ in sign, so V stays clear.
    bool carry = ((s & d) | (~r & (s | d))) & t;
    bool ovf = (s ^ r) & (d ^ r) & t;
    u16 f = c->sr & 0xFF00;
    if (carry) f |= F_X | F_C;
    if (ovf) f |= F_V;
    if (r & t) f |= F_N;
    // A zero result keeps the old Z and a non-zero one clears it. After a chain of ADDX over a
    // long number, Z then tells whether the whole number is zero, provided it was set before the
    // first step.
    if (extended) f |= c->sr & F_Z & (r ? 0 : 0xFFFF);
    else if (!r) f |= F_Z;
    c->sr = f;
    return r;
}

// d - s - x at the size. Mode 0: SUB, NEG (X = C = borrow); 1: SUBX, NEGX (Z only
// cleared); 2: CMP (X kept).
inline u32 f_sub(m68k_cpu* c, u32 s, u32 d, int size, u32 x, int mode) {
    u32 m = size_mask(size), t = size_msb(size);
    // Operands are cut to the size here, so callers may pass a whole data register.
    s &= m;
    d &= m;
    u32 r = (d - s - x) & m;
    // Borrow comes from the top bits, like the carry in f_add. For bytes, 3 - 5 gives 0xFE, and
    // the top bit of r & ~d is set, so a borrow is reported.
    bool borrow = ((s & ~d) | (r & ~d) | (s & r)) & t;
    bool ovf = (s ^ d) & (r ^ d) & t;
    u16 f = c->sr & 0xFF00;
    // The flags start from the upper SR byte alone, so X would be lost in a compare unless it is
    // copied back here.
    if (mode == 2) f |= c->sr & F_X;
    else if (borrow) f |= F_X;
    if (borrow) f |= F_C;
    if (ovf) f |= F_V;
    if (r & t) f |= F_N;
    if (mode == 1) f |= c->sr & F_Z & (r ? 0 : 0xFFFF);
    else if (!r) f |= F_Z;
    c->sr = f;
    return r;
}

// ---- Shifts and rotates -----------------------------------------------------------
// kind: 0 AS, 1 LS, 2 ROX, 3 RO. Counts beyond the width keep shifting.
inline u32 shift(m68k_cpu* c, int kind, bool left, u32 value, int count, int size) {
    const int w = size * 8;
    const u32 m = size_mask(size), t = size_msb(size);
    const u64 v = value & m;
    const bool xin = c->sr & F_X;
    u16 f = c->sr & (0xFF00 | F_X);
    u32 r = u32(v);
    if (count == 0) {
        // A count of zero, possible when the count comes from a register, clears C except for the
        // rotates through X, which copy X into C. X itself stays as it was for every kind.
        if (kind == 2 && xin) f |= F_C;
    } else {
        bool carry = false, ovf = false, sets_x = kind != 3;
        // The direction is the low bit of the case number, so even cases shift right and odd ones
        // left.
        switch (kind * 2 + left) {
            case 0: {  // ASR
                i64 s = i64(i32(sext(u32(v), size)));
                // Register counts reach 63, past any operand width. From the width on, the result
                // is nothing but copies of the sign, and so is the last bit shifted out.
                if (count >= w) {
                    r = s < 0 ? m : 0;
                    carry = s < 0;
                } else {
                    r = u32(s >> count) & m;
                    carry = (s >> (count - 1)) & 1;
                }
                break;
            }
            case 1:  // ASL
            case 3:  // LSL
                // A count equal to the width still pushes the lowest bit out last, so it goes
                // through the general formula; one more and a zero is the last bit out. The 64-bit
                // value keeps a shift by 32 defined.
                if (count > w) {
                    r = 0;
                    carry = false;
                } else {
                    r = u32((v << count) & m);
                    carry = (v >> (w - count)) & 1;
                }
                if (kind == 0) {
                    if (count >= w) {
                        // Here every bit passes through the sign position and zeros follow, so any
                        // non-zero value changes the sign at some point.
                        ovf = v != 0;
                    } else {
                        // V is set when the sign changes at any step, which means the top count +
                        // 1 bits are not all equal. For a byte shifted by 1 the mask is 0xC0: 0x40
                        // overflows, while 0xC0 and 0x00 do not.
                        u64 top = ((u64(1) << (count + 1)) - 1) << (w - 1 - count);
                        u64 bits = v & top;
                        ovf = bits != 0 && bits != top;
                    }
                }
                break;
            case 2:  // LSR
                if (count > w) {
                    r = 0;
                    carry = false;
                } else {
                    r = u32((v >> count) & m);
                    carry = (v >> (count - 1)) & 1;
                }
                break;
            case 4:    // ROXR
            case 5: {  // ROXL: rotate through X, a (w + 1)-bit rotation
                // X sits above the operand as bit w, so a byte rotates through 9 bits and a count
                // of 9 brings everything back. In that case carry is still read from bit w, which
                // makes C equal to the unchanged X.
                int e = count % (w + 1);
                u64 full = v | (u64(xin) << w);
                u64 fm = (u64(1) << (w + 1)) - 1;
                if (e) {
                    full = left ? ((full << e) | (full >> (w + 1 - e))) & fm
                                : ((full >> e) | (full << (w + 1 - e))) & fm;
                }
                r = u32(full & m);
                carry = (full >> w) & 1;
                break;
            }
            case 6: {  // ROR
                // A non-zero multiple of the width leaves the value alone but still sets C: ROR.B
                // of 0x81 by 8 gives 0x81 with C taken from its top bit. The test of e also avoids
                // mixing in a shift by the full width.
                int e = count % w;
                r = e ? u32(((v >> e) | (v << (w - e))) & m) : u32(v);
                carry = r & t;
                break;
            }
            case 7: {  // ROL
                int e = count % w;
                r = e ? u32(((v << e) | (v >> (w - e))) & m) : u32(v);
                carry = r & 1;
                break;
            }
        }
        if (carry) {
            f |= F_C;
            if (sets_x) f |= F_X;
        } else if (sets_x) {
            f &= ~F_X;
        }
        if (ovf) f |= F_V;
    }
    if (r & t) f |= F_N;
    if (!r) f |= F_Z;
    c->sr = f;
    return r;
}

// ---- Effective addresses -----------------------------------------------------------
template <class Ext>
inline u32 index_ea(m68k_cpu* c, u32 base) {
    u16 w = Ext::word(c);
    int xn = w >> 12;
    // The top four bits name the index register, 0 to 7 for Dn and 8 to 15 for An; bit 11 selects
    // all 32 bits instead of a sign-extended word. Extension word 0x1002 therefore means D1.W plus
    // 2.
    u32 x = xn < 8 ? c->d[xn] : c->a[xn - 8];
    if (!(w & 0x800)) x = u32(i32(i16(x)));
    return base + x + u32(i32(i8(w & 0xFF)));
}

// A byte step on A7 is 2: the stack stays even.
inline u32 an_step(int reg, int size) { return size == 1 && reg == 7 ? 2 : u32(size); }

// Works out the address of a memory operand and applies the mode's side effects: An moves and
// extension words are consumed. Call it once per operand; a second call would move An again and
// take the next words. Register and immediate modes have no address and yield 0, so callers deal
// with them first.
template <class Ext>
u32 eaddr_t(m68k_cpu* c, int mode, int reg, int size) {
    switch (mode) {
        case 2: return c->a[reg];
        case 3: {
            u32 a = c->a[reg];
            // The register moves before the caller has accessed memory, so code that reads An
            // after this call sees the stepped value.
            c->a[reg] += an_step(reg, size);
            return a;
        }
        case 4: return c->a[reg] -= an_step(reg, size);
        case 5: {
            u32 base = c->a[reg];
            return base + u32(i32(i16(Ext::word(c))));
        }
        case 6: return index_ea<Ext>(c, c->a[reg]);
        case 7:
            switch (reg) {
                // A short absolute address is sign-extended, so 0x8000 becomes 0xFFFF8000, which
                // the bus helpers mask to 0xFF8000.
                case 0: return u32(i32(i16(Ext::word(c))));
                case 1: return Ext::dword(c);
                case 2: {
                    // PC-relative operands count from the address of the extension word, so pc is
                    // saved before Ext::word moves it. In the indexed case below, pc is passed by
                    // value before index_ea reads its word.
                    u32 base = c->pc;
                    return base + u32(i32(i16(Ext::word(c))));
                }
                case 3: return index_ea<Ext>(c, c->pc);
            }
            break;
    }
    return 0;
}

// Charges the addressing time, then fetches the operand cut to its size. This consumes the
// operand's extension words, so in an instruction with several operands the calls must follow the
// order of the words in the code.
template <class Ext>
u32 rea_t(m68k_cpu* c, int mode, int reg, int size) {
    c->cycles += ea_time(size, slot_of(mode, reg));
    switch (mode) {
        case 0: return c->d[reg] & size_mask(size);
        case 1: return c->a[reg] & size_mask(size);
        case 7:
            if (reg == 4) {
                if (size == 4) return Ext::dword(c);
                // A byte immediate still takes a whole extension word; its value is in the low
                // half.
                return Ext::word(c) & size_mask(size);
            }
            break;
    }
    return rdsz(c, eaddr_t<Ext>(c, mode, reg, size), size);
}

// Operand location for read-modify-write forms.
struct ea_loc {
    // Keeping the resolved address lets lrd and lwr hit the same place while -(An), (An)+ and the
    // extension words take effect once.
    u8 kind;  // 0 data register, 1 address register, 2 memory
    u8 reg;
    u32 addr;
};

template <class Ext>
inline ea_loc locate(m68k_cpu* c, int mode, int reg, int size) {
    if (mode == 0) return {0, u8(reg), 0};
    if (mode == 1) return {1, u8(reg), 0};
    return {2, u8(reg), eaddr_t<Ext>(c, mode, reg, size)};
}
inline u32 lrd(m68k_cpu* c, const ea_loc& l, int size) {
    if (l.kind == 0) return c->d[l.reg] & size_mask(size);
    if (l.kind == 1) return c->a[l.reg];
    return rdsz(c, l.addr, size);
}
inline void lwr(m68k_cpu* c, const ea_loc& l, int size, u32 v) {
    if (l.kind == 0) set_dreg(c, l.reg, size, v);
    else if (l.kind == 1) c->a[l.reg] = v;
    else wrsz(c, l.addr, size, v);
}

// With S clear: report the instruction itself as a privilege violation.
inline bool supervisor(m68k_cpu* c) {
    // Must be called before a privileged handler fetches an extension word or changes state. When
    // it returns false, pc already points into the exception handler, so the caller has to return
    // at once.
    if (c->sr & M68K_SR_S) return true;
    c->pc = c->ppc;
    m68k_exception(c, 8);
    c->cycles += 34;
    return false;
}

// ---- Handlers ---------------------------------------------------------------------

template <class Ext>
void op_move(m68k_cpu* c, u16 op) {
    const int line = op >> 12;
    const int size = line == 1 ? 1 : line == 3 ? 2 : 4;
    u32 v = rea_t<Ext>(c, (op >> 3) & 7, op & 7, size);
    // The destination field has its halves the other way round from the source: mode in bits 6-8
    // and register in bits 9-11.
    const int dmode = (op >> 6) & 7, dreg = (op >> 9) & 7;
    c->cycles += 4;
    // A move to an address register sets all 32 bits and leaves the flags alone: MOVEA.W of 0x8000
    // gives 0xFFFF8000.
    if (dmode == 1) {
        c->a[dreg] = sext(v, size);
        return;
    }
    f_logic(c, v, size);
    if (dmode == 0) {
        set_dreg(c, dreg, size, v);
        return;
    }
    const int slot = slot_of(dmode, dreg);
    c->cycles += size == 4 ? EAT_DST_L[slot] : EAT_DST_BW[slot];
    // Resolved after the source was read, because the destination's extension words follow the
    // source's and a source such as (A0)+ must already have moved A0. MOVE.W (A0),(d16,A1) adds up
    // to 4 + 4 + 8 = 16 clocks.
    u32 a = eaddr_t<Ext>(c, dmode, dreg, size);
    if (size == 4 && dmode == 4) wr32_low_first(c, a, v);
    else wrsz(c, a, size, v);
}

template <class Ext>
void op_moveq(m68k_cpu* c, u16 op) {
    // The byte in the opcode is sign-extended to the whole register, so 0xFF loads 0xFFFFFFFF and
    // sets N.
    u32 v = u32(i32(i8(op & 0xFF)));
    c->d[(op >> 9) & 7] = v;
    f_logic(c, v, 4);
    c->cycles += 4;
}

// ORI, ANDI, SUBI, ADDI, EORI, CMPI #imm,<ea>
template <class Ext>
void op_immop(m68k_cpu* c, u16 op) {
    const int size = size_field(op), kind = (op >> 9) & 7;
    const int mode = (op >> 3) & 7, reg = op & 7;
    // The immediate comes before the operand's own extension words, so it must be fetched before
    // locate runs.
    u32 imm = size == 4 ? Ext::dword(c) : Ext::word(c) & size_mask(size);
    const bool cmp = kind == 6;
    if (mode == 0) c->cycles += cmp ? (size == 4 ? 14 : 8) : (size == 4 ? 16 : 8);
    else c->cycles += ea_time(size, slot_of(mode, reg)) + (cmp ? (size == 4 ? 12 : 8) : (size == 4 ? 20 : 12));
    ea_loc l = locate<Ext>(c, mode, reg, size);
    u32 d = lrd(c, l, size), r;
    switch (kind) {
        case 0: r = d | imm; f_logic(c, r, size); break;
        case 1: r = d & imm; f_logic(c, r, size); break;
        case 2: r = f_sub(c, imm, d, size, 0, 0); break;
        case 3: r = f_add(c, imm, d, size); break;
        case 5: r = d ^ imm; f_logic(c, r, size); break;
        // CMPI sets the flags and leaves without the write-back below, so the operand's memory
        // sees a read and no write.
        default: f_sub(c, imm, d, size, 0, 2); return;
    }
    lwr(c, l, size, r);
}

// ORI, ANDI, EORI to CCR and to SR
template <class Ext>
void op_immsr(m68k_cpu* c, u16 op) {
    const bool whole = op & 0x40;
    // The privilege test comes before the immediate is fetched, so nothing is consumed when it
    // fails. The CCR forms need no privilege.
    if (whole && !supervisor(c)) return;
    const int kind = (op >> 9) & 7;
    u32 imm = Ext::word(c);
    c->cycles += 20;
    if (whole) {
        u32 sr = c->sr;
        u32 v = kind == 0 ? (sr | imm) : kind == 1 ? (sr & imm) : (sr ^ imm);
        // A change to S must exchange the stack pointers, which m68k_set_sr does; writing c->sr
        // here would leave A7 pointing at the wrong stack.
        m68k_set_sr(c, v);
    } else {
        u32 ccr = c->sr & 0xFF;
        u32 v = kind == 0 ? (ccr | imm) : kind == 1 ? (ccr & imm) : (ccr ^ imm);
        c->sr = u16((c->sr & 0xFF00) | (v & 0x1F));
    }
}

// ADD, SUB in both directions
template <class Ext>
void op_addsub(m68k_cpu* c, u16 op) {
    const bool add = (op >> 12) == 0xD;
    const int size = size_field(op), r = (op >> 9) & 7;
    const int mode = (op >> 3) & 7, reg = op & 7;
    // Bit 8 gives the direction: clear puts the result in Dn, set writes it back to memory.
    if (!(op & 0x100)) {
        u32 s = rea_t<Ext>(c, mode, reg, size);
        u32 res = add ? f_add(c, s, c->d[r] & size_mask(size), size) : f_sub(c, s, c->d[r], size, 0, 0);
        set_dreg(c, r, size, res);
        // A long operation takes two clocks more when the source is a register or an immediate
        // than when it comes from memory, whose access time rea_t has already added.
        c->cycles += size == 4 ? (mode <= 1 || is_imm(mode, reg) ? 8 : 6) : 4;
    } else {
        c->cycles += ea_time(size, slot_of(mode, reg)) + (size == 4 ? 12 : 8);
        // The address is resolved once and used for the read and the write, so -(An) and (An)+
        // step a single time.
        u32 a = eaddr_t<Ext>(c, mode, reg, size);
        u32 d = rdsz(c, a, size);
        u32 s = c->d[r] & size_mask(size);
        wrsz(c, a, size, add ? f_add(c, s, d, size) : f_sub(c, s, d, size, 0, 0));
    }
}

template <class Ext>
void op_adda_suba(m68k_cpu* c, u16 op) {
    const int size = op & 0x100 ? 4 : 2, r = (op >> 9) & 7;
    const int mode = (op >> 3) & 7, reg = op & 7;
    // A word source is sign-extended and the whole address register changes, without touching the
    // flags. The source is read first, so ADDA.L (A0)+,A0 adds to the already incremented A0.
    u32 s = sext(rea_t<Ext>(c, mode, reg, size), size);
    c->a[r] = (op >> 12) == 0xD ? c->a[r] + s : c->a[r] - s;
    c->cycles += size == 2 ? 8 : (mode <= 1 || is_imm(mode, reg) ? 8 : 6);
}

template <class Ext>
void op_addq_subq(m68k_cpu* c, u16 op) {
    const int size = size_field(op);
    const int mode = (op >> 3) & 7, reg = op & 7;
    const bool sub = op & 0x100;
    u32 q = (op >> 9) & 7;
    // Three bits hold 1 to 8, with 0 standing for 8.
    if (!q) q = 8;
    if (mode == 1) {
        // An address register takes the full 32-bit change even for a word-sized opcode, and the
        // flags stay as they were.
        c->a[reg] = sub ? c->a[reg] - q : c->a[reg] + q;
        c->cycles += 8;
        return;
    }
    if (mode == 0) c->cycles += size == 4 ? 8 : 4;
    else c->cycles += ea_time(size, slot_of(mode, reg)) + (size == 4 ? 12 : 8);
    ea_loc l = locate<Ext>(c, mode, reg, size);
    u32 d = lrd(c, l, size);
    lwr(c, l, size, sub ? f_sub(c, q, d, size, 0, 0) : f_add(c, q, d, size));
}

template <class Ext>
void op_addx_subx(m68k_cpu* c, u16 op) {
    const bool add = (op >> 12) == 0xD;
    const int size = size_field(op), rx = (op >> 9) & 7, ry = op & 7;
    // X is captured before f_add or f_sub rewrites SR.
    const u32 x = (c->sr & F_X) ? 1 : 0;
    if (!(op & 8)) {
        u32 s = c->d[ry] & size_mask(size), d = c->d[rx] & size_mask(size);
        set_dreg(c, rx, size, add ? f_add(c, s, d, size, x, true) : f_sub(c, s, d, size, x, 1));
        c->cycles += size == 4 ? 8 : 4;
        return;
    }
    // Source first, then destination. With the same register for both, the second step starts from
    // the first: ADDX.B -(A0),-(A0) from 0x1000 reads 0xFFF, then reads and writes 0xFFE.
    c->a[ry] -= an_step(ry, size);
    u32 s = rdsz(c, c->a[ry], size);
    c->a[rx] -= an_step(rx, size);
    u32 a = c->a[rx];
    u32 d = rdsz(c, a, size);
    u32 r = add ? f_add(c, s, d, size, x, true) : f_sub(c, s, d, size, x, 1);
    if (size == 4) wr32_low_first(c, a, r);
    else wrsz(c, a, size, r);
    c->cycles += size == 4 ? 30 : 18;
}

// NEGX (0x40), CLR (0x42), NEG (0x44), NOT (0x46)
template <class Ext>
void op_negx_neg_not_clr(m68k_cpu* c, u16 op) {
    const int size = size_field(op), kind = (op >> 9) & 3;
    const int mode = (op >> 3) & 7, reg = op & 7;
    if (mode == 0) c->cycles += size == 4 ? 6 : 4;
    else c->cycles += ea_time(size, slot_of(mode, reg)) + (size == 4 ? 12 : 8);
    ea_loc l = locate<Ext>(c, mode, reg, size);
    // All four kinds read the operand first, CLR included, so a memory CLR shows up on the bus as
    // a read followed by a write. Dropping the read would change what a read callback with side
    // effects sees.
    u32 v = lrd(c, l, size), r;
    switch (kind) {
        // NEGX treats Z as SUBX does, clearing it or leaving it, so a number of several words can
        // be negated from its low end and tested once.
        case 0: r = f_sub(c, v, 0, size, (c->sr & F_X) ? 1 : 0, 1); break;
        case 1:
            r = 0;
            c->sr = u16((c->sr & ~0xF) | F_Z);
            break;
        case 2: r = f_sub(c, v, 0, size, 0, 0); break;
        default: r = ~v & size_mask(size); f_logic(c, r, size); break;
    }
    lwr(c, l, size, r);
}

template <class Ext>
void op_cmp(m68k_cpu* c, u16 op) {
    const int size = size_field(op);
    u32 s = rea_t<Ext>(c, (op >> 3) & 7, op & 7, size);
    // The result is dropped; mode 2 keeps X, so a compare can stand inside a chain of ADDX or
    // SUBX.
    f_sub(c, s, c->d[(op >> 9) & 7], size, 0, 2);
    c->cycles += size == 4 ? 6 : 4;
}

template <class Ext>
void op_cmpa(m68k_cpu* c, u16 op) {
    const int size = op & 0x100 ? 4 : 2;
    u32 s = sext(rea_t<Ext>(c, (op >> 3) & 7, op & 7, size), size);
    // The comparison covers all 32 bits even for a word source, which sext has widened: 0x8000 is
    // compared as 0xFFFF8000.
    f_sub(c, s, c->a[(op >> 9) & 7], 4, 0, 2);
    c->cycles += 6;
}

template <class Ext>
void op_cmpm(m68k_cpu* c, u16 op) {
    const int size = size_field(op), rx = (op >> 9) & 7, ry = op & 7;
    // Passing mode 3 makes eaddr_t do the post-increment, including the step of 2 for a byte on
    // A7. The source is read before the destination, so equal registers compare two neighbouring
    // operands.
    u32 s = rdsz(c, eaddr_t<Ext>(c, 3, ry, size), size);
    u32 d = rdsz(c, eaddr_t<Ext>(c, 3, rx, size), size);
    f_sub(c, s, d, size, 0, 2);
    c->cycles += size == 4 ? 20 : 12;
}

template <class Ext>
void op_tst(m68k_cpu* c, u16 op) {
    const int size = size_field(op);
    f_logic(c, rea_t<Ext>(c, (op >> 3) & 7, op & 7, size), size);
    c->cycles += 4;
}

// AND (0xC), OR (0x8) in both directions
template <class Ext>
void op_logic(m68k_cpu* c, u16 op) {
    const bool is_and = (op >> 12) == 0xC;
    const int size = size_field(op), r = (op >> 9) & 7;
    const int mode = (op >> 3) & 7, reg = op & 7;
    if (!(op & 0x100)) {
        u32 s = rea_t<Ext>(c, mode, reg, size);
        // For a byte or word the result still has meaningless upper bits here; f_logic and
        // set_dreg each cut it to the size.
        u32 res = is_and ? (c->d[r] & s) : (c->d[r] | s);
        f_logic(c, res, size);
        set_dreg(c, r, size, res);
        c->cycles += size == 4 ? (mode <= 1 || is_imm(mode, reg) ? 8 : 6) : 4;
    } else {
        c->cycles += ea_time(size, slot_of(mode, reg)) + (size == 4 ? 12 : 8);
        u32 a = eaddr_t<Ext>(c, mode, reg, size);
        u32 d = rdsz(c, a, size);
        u32 res = (is_and ? (c->d[r] & d) : (c->d[r] | d)) & size_mask(size);
        f_logic(c, res, size);
        wrsz(c, a, size, res);
    }
}

template <class Ext>
void op_eor(m68k_cpu* c, u16 op) {
    const int size = size_field(op), r = (op >> 9) & 7;
    const int mode = (op >> 3) & 7, reg = op & 7;
    if (mode == 0) c->cycles += size == 4 ? 8 : 4;
    else c->cycles += ea_time(size, slot_of(mode, reg)) + (size == 4 ? 12 : 8);
    ea_loc l = locate<Ext>(c, mode, reg, size);
    // The register's upper bits are masked off so that the value written is confined to the
    // operand's size.
    u32 res = (lrd(c, l, size) ^ c->d[r]) & size_mask(size);
    f_logic(c, res, size);
    lwr(c, l, size, res);
}

template <class Ext>
void op_mulu(m68k_cpu* c, u16 op) {
    u32 s = rea_t<Ext>(c, (op >> 3) & 7, op & 7, 2);
    const int r = (op >> 9) & 7;
    u32 res = (c->d[r] & 0xFFFF) * s;
    c->d[r] = res;
    f_logic(c, res, 4);
    // The time grows with the number of set bits in the source: 38 clocks for 0 and 70 for 0xFFFF.
    c->cycles += 38 + 2 * std::popcount(s);
}

template <class Ext>
void op_muls(m68k_cpu* c, u16 op) {
    u32 s = rea_t<Ext>(c, (op >> 3) & 7, op & 7, 2);
    const int r = (op >> 9) & 7;
    // Both factors are 16-bit signed values, so the product fits in 32 bits. For the time below, a
    // source of 0xFFFF has one change between neighbouring bits and costs 40 clocks, while 0x5555
    // has sixteen and costs 70.
    u32 res = u32(i32(i16(c->d[r])) * i32(i16(s)));
    c->d[r] = res;
    f_logic(c, res, 4);
    // One step per change between neighbouring bits of source << 1.
    c->cycles += 38 + 2 * std::popcount(((s << 1) ^ s) & 0xFFFFu);
}

// Division by zero: flags first, then the exception frame holds them.
inline void divide_by_zero(m68k_cpu* c, u16 f) {
    // X is kept and V and C are cleared. pc is already past the operand's extension words and is
    // not moved back, so the stacked address is that of the next instruction.
    c->sr = u16((c->sr & (0xFF00 | F_X)) | f);
    m68k_exception(c, 5);
    c->cycles += 38;
}

template <class Ext>
void op_divu(m68k_cpu* c, u16 op) {
    u32 divisor = rea_t<Ext>(c, (op >> 3) & 7, op & 7, 2);
    const int r = (op >> 9) & 7;
    u32 dividend = c->d[r];
    if (divisor == 0) {
        divide_by_zero(c, u16((dividend & 0x80000000u ? F_N : 0) | (dividend < 0x10000 ? F_Z : 0)));
        return;
    }
    // The quotient fits in 16 bits exactly when the high word is below the divisor: 0x20000 / 2
    // would be 0x10000. On overflow the register is left alone, V is set, C is cleared, and N, Z
    // and X keep their values.
    if ((dividend >> 16) >= divisor) {
        c->sr = u16((c->sr & ~(F_V | F_C)) | F_V);
        c->cycles += 10;
        return;
    }
    u32 q = dividend / divisor, rem = dividend % divisor;
    c->d[r] = rem << 16 | q;
    c->sr = u16((c->sr & (0xFF00 | F_X)) | (q & 0x8000 ? F_N : 0) | (q ? 0 : F_Z));
    // Clocks of the microcoded shift-and-subtract loop.
    int m = 38;
    u32 h = divisor << 16, d = dividend;
    // Repeats the division one bit at a time just to count time; the result is already stored. A
    // step costs nothing extra when a 1 leaves the top, 1 when the subtraction then succeeds
    // without it, and 2 when it does not. With the doubling below, the total lies between 76 and
    // 136 clocks.
    for (int i = 0; i < 15; i++) {
        u32 t = d;
        d <<= 1;
        if (t & 0x80000000u) {
            d -= h;
        } else {
            m += 2;
            if (d >= h) {
                d -= h;
                m -= 1;
            }
        }
    }
    c->cycles += 2 * m;
}

template <class Ext>
void op_divs(m68k_cpu* c, u16 op) {
    i32 divisor = i16(rea_t<Ext>(c, (op >> 3) & 7, op & 7, 2));
    const int r = (op >> 9) & 7;
    i32 dividend = i32(c->d[r]);
    if (divisor == 0) {
        divide_by_zero(c, dividend < 0 ? F_N : (u32(dividend) < 0x10000 ? F_Z : 0));
        return;
    }
    // Negating as unsigned also works for 0x80000000, which has no positive counterpart in 32
    // signed bits.
    u32 adividend = dividend < 0 ? 0u - u32(dividend) : u32(dividend);
    u32 adivisor = divisor < 0 ? u32(-divisor) : u32(divisor);
    // This first test on the magnitudes catches quotients of 0x10000 and up and ends early with a
    // short time. Those that fit 16 bits but not a signed word are found after the full time has
    // been charged.
    if ((adividend >> 16) >= adivisor) {
        c->sr = u16((c->sr & ~(F_V | F_C)) | F_V);
        c->cycles += 16 + (dividend < 0 ? 2 : 0);
        return;
    }
    u32 aq = adividend / adivisor;
    int m = divisor >= 0 ? (dividend >= 0 ? 60 : 63) : (dividend >= 0 ? 61 : 62);
    // Each zero among bits 15 to 1 of the quotient's magnitude costs one more step, so a quotient
    // of 0 adds 15.
    for (int bit = 15; bit >= 1; bit--)
        if (!(aq & (1u << bit))) m++;
    c->cycles += 2 * m;
    // C++ division rounds toward zero and gives the remainder the dividend's sign, as DIVS needs:
    // -7 / 2 is -3 with remainder -1, stored as 0xFFFFFFFD.
    i64 q = i64(dividend) / divisor, rem = i64(dividend) % divisor;
    // For example, 40000 / 1 passes the magnitude test but exceeds 32767, so V is set and the
    // register keeps the dividend.
    if (q < -32768 || q > 32767) {
        c->sr = u16((c->sr & ~(F_V | F_C)) | F_V);
        return;
    }
    c->d[r] = u32(rem) << 16 | (u32(q) & 0xFFFF);
    c->sr = u16((c->sr & (0xFF00 | F_X)) | (q < 0 ? F_N : 0) | (q ? 0 : F_Z));
}

// Decimal flags: X = C, N, V as given; Z only cleared.
inline void bcd_flags(m68k_cpu* c, bool carry, bool ovf, u32 r) {
    // Z survives a zero result and is cleared by any other, so a number of several bytes can be
    // tested after the last step if Z was set before the first.
    u16 f = c->sr & (0xFF00 | F_Z);
    if (carry) f |= F_X | F_C;
    if (ovf) f |= F_V;
    if (r & 0x80) f |= F_N;
    if (r & 0xFF) f &= ~F_Z;
    c->sr = f;
}
inline u32 bcd_add(m68k_cpu* c, u32 src, u32 dst) {
    u32 s = src + dst + ((c->sr & F_X) ? 1 : 0);
    // k marks the nibbles that carried in binary, and m adds those whose digit went past 9, with
    // an 8 in each. Then m - (m >> 2) is the 6 each needs. For 0x19 + 0x28, s is 0x41, m is 0x08
    // and the result is 0x47.
    u32 k = (src & dst) | (~s & (src | dst));
    u32 m = (((s ^ (s + 0x66)) >> 1) | k) & 0x88;
    u32 r = s + m - (m >> 2);
    bcd_flags(c, ((k & 0x88) | (s & ~r)) & 0x80, (~s & r) & 0x80, r);
    return r & 0xFF;
}
inline u32 bcd_sub(m68k_cpu* c, u32 src, u32 dst) {
    u32 s = (dst - src - ((c->sr & F_X) ? 1 : 0)) & 0xFFFF;
    // b has an 8 in each nibble that borrowed, and adding b >> 2 and taking b away subtracts 6
    // from it. For 0x42 - 0x15, s is 0x2D, b is 0x08 and the result is 0x27.
    u32 b = ((s & src) | (~dst & (s | src))) & 0x88;
    u32 r = s + (b >> 2) - b;
    bcd_flags(c, (b | (~s & r)) & 0x80, (~r & s) & 0x80, r);
    return r & 0xFF;
}

// ABCD (0xC), SBCD (0x8)
template <class Ext>
void op_abcd_sbcd(m68k_cpu* c, u16 op) {
    const bool add = (op >> 12) == 0xC;
    const int rx = (op >> 9) & 7, ry = op & 7;
    if (!(op & 8)) {
        u32 s = c->d[ry] & 0xFF, d = c->d[rx] & 0xFF;
        set_dreg(c, rx, 1, add ? bcd_add(c, s, d) : bcd_sub(c, s, d));
        c->cycles += 6;
        return;
    }
    // The memory form works downwards, source byte before destination byte, so repeating the
    // instruction runs from the lowest digits up with X as the carry.
    c->a[ry] -= an_step(ry, 1);
    u32 s = rd8(c, c->a[ry]);
    c->a[rx] -= an_step(rx, 1);
    u32 a = c->a[rx];
    u32 d = rd8(c, a);
    wr8(c, a, add ? bcd_add(c, s, d) : bcd_sub(c, s, d));
    c->cycles += 18;
}

template <class Ext>
void op_nbcd(m68k_cpu* c, u16 op) {
    const int mode = (op >> 3) & 7, reg = op & 7;
    c->cycles += mode == 0 ? 6 : 8 + EAT_BW[slot_of(mode, reg)];
    ea_loc l = locate<Ext>(c, mode, reg, 1);
    u32 src = lrd(c, l, 1);
    u32 s = (0u - src - ((c->sr & F_X) ? 1 : 0)) & 0xFFFF;
    // This is the borrow formula of bcd_sub with a destination of 0, which reduces to s | src. For
    // 0x01 with X clear, both nibbles borrow and the result is 0x99 with the carry set.
    u32 b = (s | src) & 0x88;
    u32 r = s + (b >> 2) - b;
    bcd_flags(c, (b | (~s & r)) & 0x80, (~r & s) & 0x80, r);
    lwr(c, l, 1, r & 0xFF);
}

template <class Ext>
void op_shift_reg(m68k_cpu* c, u16 op) {
    const int size = size_field(op), reg = op & 7, cnt = (op >> 9) & 7;
    // A register count is taken modulo 64 and may be 0; in the opcode, 0 stands for 8. The time
    // follows the count even past the operand's width, so LSL.L by 40 costs 8 + 80 = 88 clocks.
    int count = (op & 0x20) ? int(c->d[cnt] & 63) : (cnt ? cnt : 8);
    set_dreg(c, reg, size, shift(c, (op >> 3) & 3, op & 0x100, c->d[reg], count, size));
    c->cycles += (size == 4 ? 8 : 6) + 2 * count;
}

template <class Ext>
void op_shift_mem(m68k_cpu* c, u16 op) {
    const int mode = (op >> 3) & 7, reg = op & 7;
    c->cycles += 8 + EAT_BW[slot_of(mode, reg)];
    u32 a = eaddr_t<Ext>(c, mode, reg, 2);
    u32 v = rd16(c, a);
    // Memory shifts work on one word by one bit, and their kind sits in bits 9-10, where the
    // register form keeps its count.
    wr16(c, a, shift(c, (op >> 9) & 3, op & 0x100, v, 1, 2));
}

// BTST, BCHG, BCLR, BSET with the bit number in Dn (bit 8 set) or immediate
template <class Ext>
void op_bit(m68k_cpu* c, u16 op) {
    const bool dynamic = op & 0x100;
    const int kind = (op >> 6) & 3;  // 0 BTST, 1 BCHG, 2 BCLR, 3 BSET
    const int mode = (op >> 3) & 7, reg = op & 7;
    // An immediate bit number is the first extension word, so it is fetched before the operand's
    // address words.
    u32 bitno = dynamic ? c->d[(op >> 9) & 7] : (Ext::word(c) & 0xFF);
    if (mode == 0) {
        // Bit numbers wrap at 32 in a data register and at 8 in memory, so number 10 means bit 10
        // of a register but bit 2 of a byte.
        u32 bit = bitno & 31, mask = 1u << bit, v = c->d[reg];
        // Z reports the bit as it was before the change, and no other flag moves.
        c->sr = u16((c->sr & ~F_Z) | (v & mask ? 0 : F_Z));
        if (kind == 0) {
            c->cycles += dynamic ? 6 : 10;
            return;
        }
        c->cycles += (kind == 2 ? 8 : 6) + (dynamic ? 0 : 4) + (bit >= 16 ? 2 : 0);
        c->d[reg] = kind == 1 ? v ^ mask : kind == 2 ? v & ~mask : v | mask;
        return;
    }
    u32 mask = 1u << (bitno & 7);
    // An immediate operand has no address, so it must be taken from the extension words before
    // eaddr_t is reached.
    if (is_imm(mode, reg)) {  // BTST Dn,#imm
        u32 v = Ext::word(c) & 0xFF;
        c->sr = u16((c->sr & ~F_Z) | (v & mask ? 0 : F_Z));
        c->cycles += 10;
        return;
    }
    c->cycles += EAT_BW[slot_of(mode, reg)] + (kind == 0 ? (dynamic ? 4 : 8) : (dynamic ? 8 : 12));
    u32 a = eaddr_t<Ext>(c, mode, reg, 1);
    u32 v = rd8(c, a);
    c->sr = u16((c->sr & ~F_Z) | (v & mask ? 0 : F_Z));
    // BTST leaves before the write, so testing a bit in a device register causes no write access.
    if (kind == 0) return;
    wr8(c, a, kind == 1 ? v ^ mask : kind == 2 ? v & ~mask : v | mask);
}

template <class Ext>
void op_swap(m68k_cpu* c, u16 op) {
    u32& d = c->d[op & 7];
    d = d << 16 | d >> 16;
    f_logic(c, d, 4);
    c->cycles += 4;
}

template <class Ext>
void op_ext(m68k_cpu* c, u16 op) {
    const int r = op & 7;
    if (op & 0x40) {
        c->d[r] = sext(c->d[r], 2);
        f_logic(c, c->d[r], 4);
    } else {
        // EXT.W extends the low byte to 16 bits and keeps the upper half: 0x12340080 becomes
        // 0x1234FF80. EXT.L, above, replaces the whole register.
        set_dreg(c, r, 2, sext(c->d[r], 1));
        f_logic(c, c->d[r], 2);
    }
    c->cycles += 4;
}

template <class Ext>
void op_exg(m68k_cpu* c, u16 op) {
    const int rx = (op >> 9) & 7, ry = op & 7;
    u32 *x, *y;
    // These bits hold the opmode: data with data, address with address, or data Dx with address
    // Ay. All 32 bits are exchanged and the flags stay.
    switch (op & 0x1F8) {
        case 0x140: x = &c->d[rx]; y = &c->d[ry]; break;
        case 0x148: x = &c->a[rx]; y = &c->a[ry]; break;
        default: x = &c->d[rx]; y = &c->a[ry]; break;
    }
    u32 t = *x;
    *x = *y;
    *y = t;
    c->cycles += 6;
}

template <class Ext>
void op_tas(m68k_cpu* c, u16 op) {
    const int mode = (op >> 3) & 7, reg = op & 7;
    c->cycles += mode == 0 ? 4 : 10 + EAT_BW[slot_of(mode, reg)];
    ea_loc l = locate<Ext>(c, mode, reg, 1);
    u32 v = lrd(c, l, 1);
    // The flags describe the byte before its top bit is set, so a program can tell whether it was
    // the one to set it.
    f_logic(c, v, 1);
    lwr(c, l, 1, v | 0x80);
}

template <class Ext>
void op_scc(m68k_cpu* c, u16 op) {
    const int mode = (op >> 3) & 7, reg = op & 7;
    const bool t = cond(c->sr, (op >> 8) & 15);
    if (mode == 0) {
        set_dreg(c, reg, 1, t ? 0xFF : 0);
        c->cycles += t ? 6 : 4;
        return;
    }
    c->cycles += 8 + EAT_BW[slot_of(mode, reg)];
    u32 a = eaddr_t<Ext>(c, mode, reg, 1);
    // The value is dropped, but the access is kept: the byte is read before it is written, and a
    // read callback may have effects.
    rd8(c, a);
    wr8(c, a, t ? 0xFF : 0);
}

template <class Ext>
void op_dbcc(m68k_cpu* c, u16 op) {
    // A true condition ends the loop with the counter untouched.
    if (cond(c->sr, (op >> 8) & 15)) {
        Ext::skip(c);
        c->cycles += 12;
        return;
    }
    u32& d = c->d[op & 7];
    u32 low = d & 0xFFFF;
    d = (d & 0xFFFF0000u) | ((low - 1) & 0xFFFF);
    // The test uses the counter from before the decrement. Starting from 0 it becomes 0xFFFF and
    // the loop ends, so a start value of n runs the body n + 1 times. The upper half of Dn is
    // preserved.
    if (low != 0) {
        u32 base = c->pc;
        c->pc = base + u32(i32(i16(Ext::word(c))));
        c->cycles += 10;
    } else {
        Ext::skip(c);
        c->cycles += 14;
    }
}

template <class Ext>
void op_bcc(m68k_cpu* c, u16 op) {
    const int cc = (op >> 8) & 15;
    // Displacements count from the word after the opcode, so this is saved before a 16-bit
    // displacement moves pc.
    const u32 base = c->pc;
    const bool wide = (op & 0xFF) == 0;
    if (cc == 1) {  // BSR
        u32 disp = wide ? u32(i32(i16(Ext::word(c)))) : u32(i32(i8(op & 0xFF)));
        // The displacement must be consumed before the push, or the return address would point at
        // the extension word.
        push32(c, c->pc);
        c->pc = base + disp;
        c->cycles += 18;
        return;
    }
    if (cond(c->sr, cc)) {
        u32 disp = wide ? u32(i32(i16(Ext::word(c)))) : u32(i32(i8(op & 0xFF)));
        c->pc = base + disp;
        c->cycles += 10;
    } else if (wide) {
        Ext::skip(c);
        c->cycles += 12;
    } else {
        c->cycles += 8;
    }
}

template <class Ext>
void op_jmp(m68k_cpu* c, u16 op) {
    const int mode = (op >> 3) & 7, reg = op & 7;
    c->pc = eaddr_t<Ext>(c, mode, reg, 4);
    c->cycles += JMP_T[slot_of(mode, reg)];
}

template <class Ext>
void op_jsr(m68k_cpu* c, u16 op) {
    const int mode = (op >> 3) & 7, reg = op & 7;
    // The target is resolved before the push, so JSR (A7) uses the stack pointer's old value and
    // the return address lies past the extension words.
    u32 target = eaddr_t<Ext>(c, mode, reg, 4);
    push32(c, c->pc);
    c->pc = target;
    c->cycles += JSR_T[slot_of(mode, reg)];
}

template <class Ext>
void op_lea(m68k_cpu* c, u16 op) {
    const int mode = (op >> 3) & 7, reg = op & 7;
    c->a[(op >> 9) & 7] = eaddr_t<Ext>(c, mode, reg, 4);
    c->cycles += LEA_T[slot_of(mode, reg)];
}

template <class Ext>
void op_pea(m68k_cpu* c, u16 op) {
    const int mode = (op >> 3) & 7, reg = op & 7;
    // The address is worked out before push32 moves A7, so PEA (A7) pushes the old stack pointer.
    push32(c, eaddr_t<Ext>(c, mode, reg, 4));
    c->cycles += PEA_T[slot_of(mode, reg)];
}

template <class Ext>
void op_rts(m68k_cpu* c, u16) {
    c->pc = rd32(c, c->a[7]);
    c->a[7] += 4;
    c->cycles += 16;
}

template <class Ext>
void op_rtr(m68k_cpu* c, u16) {
    u32 ccr = rd16(c, c->a[7]);
    // RTR takes five flag bits from the stacked word and keeps the system byte, so it needs no
    // privilege and cannot change the active stack.
    c->sr = u16((c->sr & 0xFF00) | (ccr & 0x1F));
    c->pc = rd32(c, c->a[7] + 2);
    c->a[7] += 6;
    c->cycles += 20;
}

template <class Ext>
void op_rte(m68k_cpu* c, u16) {
    if (!supervisor(c)) return;
    u32 sr = rd16(c, c->a[7]);
    c->pc = rd32(c, c->a[7] + 2);
    // The frame must be fully popped before m68k_set_sr runs. If the restored SR clears S, A7 is
    // exchanged there, and a later adjustment would hit the user stack.
    c->a[7] += 6;
    m68k_set_sr(c, sr);
    c->cycles += 20;
}

template <class Ext>
void op_link(m68k_cpu* c, u16 op) {
    const int r = op & 7;
    // The displacement is normally negative and reserves space. LINK A6,#-8 with A7 at 0x1000
    // stores A6 at 0xFFC, sets A6 to 0xFFC and leaves A7 at 0xFF4.
    u32 disp = u32(i32(i16(Ext::word(c))));
    c->a[7] -= 4;
    const u32 v = c->a[r];  // so LINK A7 pushes the already decremented A7
    wr32(c, c->a[7], v);
    c->a[r] = c->a[7];
    c->a[7] += disp;
    c->cycles += 16;
}

template <class Ext>
void op_unlk(m68k_cpu* c, u16 op) {
    const int r = op & 7;
    u32 v = rd32(c, c->a[r]);
    c->a[7] = c->a[r] + 4;
    c->a[r] = v;  // UNLK A7 leaves A7 = the popped value
    c->cycles += 12;
}

// The numbering follows the bits of a MOVEM list: 0 to 7 are D0-D7, 8 to 15 are A0-A7.
inline u32& reg_ref(m68k_cpu* c, int n) { return n < 8 ? c->d[n] : c->a[n - 8]; }

template <class Ext>
void op_movem(m68k_cpu* c, u16 op) {
    const int size = op & 0x40 ? 4 : 2;
    const int mode = (op >> 3) & 7, reg = op & 7;
    // The register list is the first extension word and precedes those of the address.
    const u32 list = Ext::word(c);
    const int n = std::popcount(list);
    const int per = size == 4 ? 8 : 4;
    if (op & 0x400) {  // memory to registers
        // (An)+ skips eaddr_t, which would step An by a single operand; the loop advances a copy
        // and the register is set once at the end.
        u32 a = mode == 3 ? c->a[reg] : eaddr_t<Ext>(c, mode, reg, size);
        c->cycles += MOVEM_FROM_MEM_T[slot_of(mode, reg)] + n * per;
        for (int i = 0; i < 16; i++) {
            if (!(list & (1u << i))) continue;
            // Word loads are sign-extended to all 32 bits, for data registers as well.
            reg_ref(c, i) = size == 4 ? rd32(c, a) : sext(rd16(c, a), 2);
            a += size;
        }
        rd16(c, a);  // the 68000 reads one word past the last register
        // Written last, so the final address wins over a value loaded into the same register from
        // the list.
        if (mode == 3) c->a[reg] = a;
        return;
    }
    if (mode == 4) {  // -(An): list reversed, A7 first, stored downwards
        u32 a = c->a[reg];
        for (int i = 0; i < 16; i++) {
            if (!(list & (1u << i))) continue;
            // In this mode bit 0 stands for A7 and bit 15 for D0, which leaves D0 at the lowest
            // address, as in the ascending form. An is updated after the loop, so a base register
            // in the list is stored with its original value.
            u32 v = reg_ref(c, 15 - i);
            a -= size;
            if (size == 4) wr32_low_first(c, a, v);
            else wr16(c, a, v);
        }
        c->a[reg] = a;
        c->cycles += 8 + n * per;
        return;
    }
    u32 a = eaddr_t<Ext>(c, mode, reg, size);
    c->cycles += MOVEM_TO_MEM_T[slot_of(mode, reg)] + n * per;
    for (int i = 0; i < 16; i++) {
        if (!(list & (1u << i))) continue;
        wrsz(c, a, size, reg_ref(c, i));
        a += size;
    }
}

template <class Ext>
void op_movep(m68k_cpu* c, u16 op) {
    const int dr = (op >> 9) & 7, ar = op & 7, kind = (op >> 6) & 3;
    // The bytes go to every other address, high byte first: a word 0x1234 lands as 0x12 at a and
    // 0x34 at a + 2, the layout of an 8-bit device on one half of the bus.
    u32 a = c->a[ar] + u32(i32(i16(Ext::word(c))));
    const int bytes = kind & 1 ? 4 : 2;
    if (kind < 2) {
        u32 v = 0;
        for (int i = 0; i < bytes; i++) v = v << 8 | rd8(c, a + 2 * i);
        set_dreg(c, dr, bytes, v);
    } else {
        u32 v = c->d[dr];
        for (int i = 0; i < bytes; i++) wr8(c, a + 2 * i, v >> (8 * (bytes - 1 - i)));
    }
    c->cycles += bytes == 4 ? 24 : 16;
}

template <class Ext>
void op_chk(m68k_cpu* c, u16 op) {
    i32 bound = i16(rea_t<Ext>(c, (op >> 3) & 7, op & 7, 2));
    i32 v = i16(c->d[(op >> 9) & 7]);
    c->cycles += 10;
    // Both values are signed words and the upper bound is tested first. A trap costs 38 clocks in
    // all when the bound is exceeded and 40 when the value is merely negative. pc is past the
    // instruction, so the handler returns to the next one.
    if (v > bound) {
        c->sr = u16((c->sr & (0xFF00 | F_X)) | (v < 0 ? F_N : 0));
        m68k_exception(c, 6);
        c->cycles += 28;
    } else if (v < 0) {
        c->sr = u16((c->sr & (0xFF00 | F_X)) | F_N);
        m68k_exception(c, 6);
        c->cycles += 30;
    } else {
        c->sr &= u16(~(F_Z | F_V | F_C));
    }
}

template <class Ext>
void op_move_from_sr(m68k_cpu* c, u16 op) {
    // No privilege check here: on the 68000, reading SR is allowed in user state.
    const int mode = (op >> 3) & 7, reg = op & 7;
    if (mode == 0) {
        set_dreg(c, reg, 2, c->sr);
        c->cycles += 6;
        return;
    }
    c->cycles += 8 + EAT_BW[slot_of(mode, reg)];
    u32 a = eaddr_t<Ext>(c, mode, reg, 2);
    rd16(c, a);
    wr16(c, a, c->sr);
}

template <class Ext>
void op_move_to_ccr(m68k_cpu* c, u16 op) {
    u32 v = rea_t<Ext>(c, (op >> 3) & 7, op & 7, 2);
    c->sr = u16((c->sr & 0xFF00) | (v & 0x1F));
    c->cycles += 12;
}

template <class Ext>
void op_move_to_sr(m68k_cpu* c, u16 op) {
    if (!supervisor(c)) return;
    // The operand is read while the supervisor stack is still active, so MOVE (A7)+,SR pops from
    // it before m68k_set_sr may exchange the pointers.
    u32 v = rea_t<Ext>(c, (op >> 3) & 7, op & 7, 2);
    c->cycles += 12;
    m68k_set_sr(c, v);
}

template <class Ext>
void op_move_usp(m68k_cpu* c, u16 op) {
    if (!supervisor(c)) return;
    // Past the privilege check S is set, so other_sp holds the user stack pointer.
    if (op & 8) c->a[op & 7] = c->other_sp;
    else c->other_sp = c->a[op & 7];
    c->cycles += 4;
}

template <class Ext>
void op_stop(m68k_cpu* c, u16) {
    if (!supervisor(c)) return;
    // pc ends past the immediate, so the interrupt that wakes the CPU stacks the address of the
    // next instruction. Until then m68k_step_slow spends 4 clocks per step; the new mask decides
    // which levels can wake it.
    m68k_set_sr(c, Ext::word(c));
    c->stopped = 1;
    c->cycles += 4;
}

template <class Ext>
void op_reset(m68k_cpu* c, u16) {
    if (!supervisor(c)) return;
    if (c->reset_hook) c->reset_hook();
    c->cycles += 132;
}

template <class Ext>
void op_nop(m68k_cpu* c, u16) { c->cycles += 4; }

template <class Ext>
void op_trap(m68k_cpu* c, u16 op) {
    // TRAP #3 uses vector 35, read from address 0x8C. Unlike fault, pc is not moved back, so the
    // handler returns past the TRAP.
    m68k_exception(c, 32 + (op & 15));
    c->cycles += 34;
}

template <class Ext>
void op_trapv(m68k_cpu* c, u16) {
    c->cycles += 4;
    if (c->sr & F_V) {
        m68k_exception(c, 7);
        c->cycles += 30;
    }
}

// Exceptions that report the instruction itself.
inline void fault(m68k_cpu* c, int vector) {
    // The stacked address is that of the instruction itself, so a handler can look at the opcode,
    // and returning without changing the frame runs it again.
    c->pc = c->ppc;
    m68k_exception(c, vector);
    c->cycles += 34;
}

template <class Ext>
void op_illegal(m68k_cpu* c, u16) { fault(c, 4); }

template <class Ext>
void op_linea(m68k_cpu* c, u16) {
    // A non-zero answer ends the instruction here: no clocks are added and pc stays where the hook
    // left it.
    if (c->linea_hook && c->linea_hook(c)) return;
    fault(c, 10);
}

template <class Ext>
void op_linef(m68k_cpu* c, u16) { fault(c, 11); }


// ---- Dispatch rules ------------------------------------------------------------------

// Every handler family, in one list so the kinds, their names and the tables agree.
#define M68K_KINDS(X) \
    X(immsr) \
    X(movep) \
    X(bit) \
    X(illegal) \
    X(immop) \
    X(move) \
    X(reset) \
    X(nop) \
    X(stop) \
    X(rte) \
    X(rts) \
    X(trapv) \
    X(rtr) \
    X(trap) \
    X(link) \
    X(unlk) \
    X(move_usp) \
    X(jsr) \
    X(jmp) \
    X(lea) \
    X(chk) \
    X(move_from_sr) \
    X(move_to_ccr) \
    X(move_to_sr) \
    X(negx_neg_not_clr) \
    X(nbcd) \
    X(swap) \
    X(pea) \
    X(ext) \
    X(movem) \
    X(tas) \
    X(tst) \
    X(dbcc) \
    X(scc) \
    X(addq_subq) \
    X(bcc) \
    X(moveq) \
    X(divs) \
    X(divu) \
    X(muls) \
    X(mulu) \
    X(abcd_sbcd) \
    X(exg) \
    X(logic) \
    X(adda_suba) \
    X(addx_subx) \
    X(addsub) \
    X(linea) \
    X(cmpa) \
    X(cmpm) \
    X(eor) \
    X(cmp) \
    X(shift_mem) \
    X(shift_reg) \
    X(linef)

// The values follow the order of M68K_KINDS, with count last as the number of families. An entry n
// needs a handler template named op_n, because m68k.cpp pastes the name together.
enum class m68k_kind : uint8_t {
#define M68K_KIND_ENUM(n) n,
    M68K_KINDS(M68K_KIND_ENUM)
#undef M68K_KIND_ENUM
    count
};

// The handler names, as the translated files call them.
constexpr const char* M68K_KIND_NAMES[] = {
#define M68K_KIND_NAME(n) "op_" #n,
    M68K_KINDS(M68K_KIND_NAME)
#undef M68K_KIND_NAME
};

// Whether the opcode's EA field (mode bits 5-3, register bits 2-0) is a slot of mask.
constexpr bool ea_field_ok(u16 opcode, u32 mask) {
    const int mode = (opcode >> 3) & 7, reg = opcode & 7;
    // Registers 5 to 7 of mode 7 encode nothing and must go before the mask is consulted. As an
    // example of a mask, 0x1FD has bits 0 and 2 to 8 set: every alterable mode except An.
    if (mode == 7 && reg > 4) return false;
    return (mask >> slot_of(mode, reg)) & 1;
}

// Whether the EA field is a destination MOVE accepts: mode 0-6, or .W/.L.
constexpr bool move_dest_ok(int mode, int reg) { return mode < 7 || reg <= 1; }

// The handler family of every opcode, by the dispatch rules of the 68000 table.
constexpr m68k_kind kind_of(u16 op) {
    const int line = op >> 12, size = (op >> 6) & 3, mode = (op >> 3) & 7, reg = op & 7;
    switch (line) {
        case 0x0: {
            // These six have the EA field of an immediate, which the ORI, ANDI and EORI rule
            // further down would refuse, so they are matched first.
            if (op == 0x003C || op == 0x007C || op == 0x023C || op == 0x027C || op == 0x0A3C ||
                op == 0x0A7C)
                return m68k_kind::immsr;
            // MOVEP occupies the An mode of the bit instructions with a register number, where
            // those have no operand, so it is separated before them.
            if ((op & 0xF138) == 0x0108) return m68k_kind::movep;
            if ((op & 0x100) || (op & 0xF00) == 0x800) {
                bool is_btst = size == 0;
                // BTST does not write, so it accepts PC-relative operands; the other three need an
                // alterable one. An immediate operand is allowed with the bit number in Dn.
                uint32_t mask = !is_btst ? M68K_EA_DATA_ALT : (op & 0x100) ? M68K_EA_DATA : M68K_EA_DATA_NOIMM;
                return ea_field_ok(op, mask) ? m68k_kind::bit : m68k_kind::illegal;
            }
            int kind = (op >> 9) & 7;
            if (size == 3) return m68k_kind::illegal;
            if (kind == 0 || kind == 1 || kind == 2 || kind == 3 || kind == 5)
                return ea_field_ok(op, M68K_EA_DATA_ALT) ? m68k_kind::immop : m68k_kind::illegal;
            if (kind == 6) return ea_field_ok(op, M68K_EA_DATA_NOIMM) ? m68k_kind::immop : m68k_kind::illegal;
            return m68k_kind::illegal;
        }
        case 0x1:
        case 0x2:
        case 0x3: {
            const int dmode = (op >> 6) & 7, dreg = (op >> 9) & 7;
            if (!ea_field_ok(op, 0xFFF) || !move_dest_ok(dmode, dreg)) return m68k_kind::illegal;
            // Address registers have no byte access, neither as source nor as destination.
            if (line == 1 && (mode == 1 || dmode == 1)) return m68k_kind::illegal;
            return m68k_kind::move;
        }
        case 0x4: {
            switch (op) {
                case 0x4AFC: return m68k_kind::illegal;
                case 0x4E70: return m68k_kind::reset;
                case 0x4E71: return m68k_kind::nop;
                case 0x4E72: return m68k_kind::stop;
                case 0x4E73: return m68k_kind::rte;
                case 0x4E75: return m68k_kind::rts;
                case 0x4E76: return m68k_kind::trapv;
                case 0x4E77: return m68k_kind::rtr;
            }
            if ((op & 0xFFF0) == 0x4E40) return m68k_kind::trap;
            if ((op & 0xFFF8) == 0x4E50) return m68k_kind::link;
            if ((op & 0xFFF8) == 0x4E58) return m68k_kind::unlk;
            if ((op & 0xFFF0) == 0x4E60) return m68k_kind::move_usp;
            if ((op & 0xFFC0) == 0x4E80) return ea_field_ok(op, M68K_EA_CONTROL) ? m68k_kind::jsr : m68k_kind::illegal;
            if ((op & 0xFFC0) == 0x4EC0) return ea_field_ok(op, M68K_EA_CONTROL) ? m68k_kind::jmp : m68k_kind::illegal;
            if ((op & 0xF1C0) == 0x41C0) return ea_field_ok(op, M68K_EA_CONTROL) ? m68k_kind::lea : m68k_kind::illegal;
            if ((op & 0xF1C0) == 0x4180) return ea_field_ok(op, M68K_EA_DATA) ? m68k_kind::chk : m68k_kind::illegal;
            if ((op & 0xFFC0) == 0x40C0)
                return ea_field_ok(op, M68K_EA_DATA_ALT) ? m68k_kind::move_from_sr : m68k_kind::illegal;
            if ((op & 0xFFC0) == 0x44C0) return ea_field_ok(op, M68K_EA_DATA) ? m68k_kind::move_to_ccr : m68k_kind::illegal;
            if ((op & 0xFFC0) == 0x46C0) return ea_field_ok(op, M68K_EA_DATA) ? m68k_kind::move_to_sr : m68k_kind::illegal;
            // Size code 3 in this group is MOVE from SR, to CCR and to SR, tested above. What is
            // left of it, 0x42C0 to 0x42FF, falls through to illegal.
            if ((op & 0xF900) == 0x4000 && size != 3)
                return ea_field_ok(op, M68K_EA_DATA_ALT) ? m68k_kind::negx_neg_not_clr : m68k_kind::illegal;
            if ((op & 0xFFC0) == 0x4800) return ea_field_ok(op, M68K_EA_DATA_ALT) ? m68k_kind::nbcd : m68k_kind::illegal;
            // SWAP takes the data-register mode of the PEA pattern, and EXT below takes that of
            // MOVEM, so each narrow pattern must precede the wide one.
            if ((op & 0xFFF8) == 0x4840) return m68k_kind::swap;
            if ((op & 0xFFC0) == 0x4840) return ea_field_ok(op, M68K_EA_CONTROL) ? m68k_kind::pea : m68k_kind::illegal;
            if ((op & 0xFFB8) == 0x4880) return m68k_kind::ext;
            if ((op & 0xFF80) == 0x4880)
                return ea_field_ok(op, M68K_EA_MOVEM_TO_MEM) ? m68k_kind::movem : m68k_kind::illegal;
            if ((op & 0xFF80) == 0x4C80)
                return ea_field_ok(op, M68K_EA_MOVEM_FROM_MEM) ? m68k_kind::movem : m68k_kind::illegal;
            if ((op & 0xFFC0) == 0x4AC0) return ea_field_ok(op, M68K_EA_DATA_ALT) ? m68k_kind::tas : m68k_kind::illegal;
            if ((op & 0xFF00) == 0x4A00) return ea_field_ok(op, M68K_EA_DATA_ALT) ? m68k_kind::tst : m68k_kind::illegal;
            return m68k_kind::illegal;
        }
        case 0x5:
            if (size == 3) {
                // DBcc sits in the address-register mode of Scc, which has no such operand.
                if (mode == 1) return m68k_kind::dbcc;
                return ea_field_ok(op, M68K_EA_DATA_ALT) ? m68k_kind::scc : m68k_kind::illegal;
            }
            if (!move_dest_ok(mode, reg) || (size == 0 && mode == 1)) return m68k_kind::illegal;
            return m68k_kind::addq_subq;
        case 0x6: return m68k_kind::bcc;
        case 0x7: return (op & 0x100) ? m68k_kind::illegal : m68k_kind::moveq;
        case 0x8:
        case 0xC: {
            if (size == 3) {
                if (!ea_field_ok(op, M68K_EA_DATA)) return m68k_kind::illegal;
                if (line == 0x8) return (op & 0x100) ? m68k_kind::divs : m68k_kind::divu;
                return (op & 0x100) ? m68k_kind::muls : m68k_kind::mulu;
            }
            // Dn as a destination is written with bit 8 clear, which frees the two register modes
            // of the other direction for ABCD, SBCD and EXG. They are tested before
            // M68K_EA_MEM_ALT would refuse them.
            if ((op & 0x1F0) == 0x100) return m68k_kind::abcd_sbcd;
            if (line == 0xC && ((op & 0x1F8) == 0x140 || (op & 0x1F8) == 0x148 || (op & 0x1F8) == 0x188))
                return m68k_kind::exg;
            return ea_field_ok(op, (op & 0x100) ? M68K_EA_MEM_ALT : M68K_EA_DATA) ? m68k_kind::logic : m68k_kind::illegal;
        }
        case 0x9:
        case 0xD:
            if (size == 3) return ea_field_ok(op, 0xFFF) ? m68k_kind::adda_suba : m68k_kind::illegal;
            // Modes 0 and 1 with bit 8 set mean ADDX and SUBX, since ADD and SUB to a register use
            // the other direction.
            if ((op & 0x100) && mode <= 1) return m68k_kind::addx_subx;
            if (op & 0x100) return ea_field_ok(op, M68K_EA_MEM_ALT) ? m68k_kind::addsub : m68k_kind::illegal;
            if (size == 0 && mode == 1) return m68k_kind::illegal;
            return ea_field_ok(op, 0xFFF) ? m68k_kind::addsub : m68k_kind::illegal;
        case 0xA: return m68k_kind::linea;
        case 0xB:
            if (size == 3) return ea_field_ok(op, 0xFFF) ? m68k_kind::cmpa : m68k_kind::illegal;
            if (op & 0x100) {
                // With bit 8 set, line B is EOR to an operand; its An mode is used for CMPM.
                if (mode == 1) return m68k_kind::cmpm;
                return ea_field_ok(op, M68K_EA_DATA_ALT) ? m68k_kind::eor : m68k_kind::illegal;
            }
            if (size == 0 && mode == 1) return m68k_kind::illegal;
            return ea_field_ok(op, 0xFFF) ? m68k_kind::cmp : m68k_kind::illegal;
        case 0xE:
            if (size == 3) {
                if (op & 0x800) return m68k_kind::illegal;
                return ea_field_ok(op, M68K_EA_MEM_ALT) ? m68k_kind::shift_mem : m68k_kind::illegal;
            }
            return m68k_kind::shift_reg;
        default: return m68k_kind::linef;
    }
}

// Kinds the translated code never holds: they always run in the interpreter (line A must
// reach the hook, STOP and RESET have effects only the interpreter has, the rest are rare).
constexpr bool never_translated(u16 op) {
    switch (kind_of(op)) {
        case m68k_kind::trap: case m68k_kind::trapv: case m68k_kind::chk:
        case m68k_kind::illegal: case m68k_kind::linea: case m68k_kind::linef:
        case m68k_kind::stop: case m68k_kind::reset: case m68k_kind::link:
        case m68k_kind::unlk: case m68k_kind::move_usp: case m68k_kind::rtr:
            return true;
        default:
            return false;
    }
}

// Control transfers: a translated block ends at its first one.
constexpr bool control_transfer(u16 op) {
    // BSR is covered by bcc. RTR and TRAP are missing from this list because never_translated
    // already keeps them out of translated code.
    switch (kind_of(op)) {
        case m68k_kind::bcc: case m68k_kind::dbcc: case m68k_kind::jsr:
        case m68k_kind::jmp: case m68k_kind::rts: case m68k_kind::rte:
            return true;
        default:
            return false;
    }
}

// Extension words an operand's mode and register take (size matters for #imm only).
inline int ea_words(int mode, int reg, int size) {
    if (mode == 5 || mode == 6) return 1;
    if (mode != 7) return 0;
    switch (reg) {
        case 0: case 2: case 3: return 1;
        case 1: return 2;
        case 4: return size == 4 ? 2 : 1;
    }
    return 0;
}

// The length in words (opcode and extension words) of the instruction an opcode starts.
inline int insn_words(u16 op) {
    const int mode = (op >> 3) & 7, reg = op & 7;
    switch (kind_of(op)) {
        case m68k_kind::move: {
            const int line = op >> 12, size = line == 1 ? 1 : line == 3 ? 2 : 4;
            // The destination's mode and register are passed from their swapped positions. MOVE.L
            // #imm to a long absolute address takes 1 + 2 + 2 = 5 words, the longest form.
            return 1 + ea_words(mode, reg, size) + ea_words((op >> 6) & 7, (op >> 9) & 7, size);
        }
        case m68k_kind::immop: {
            const int size = size_field(op);
            return 1 + (size == 4 ? 2 : 1) + ea_words(mode, reg, size);
        }
        // With bit 8 clear the bit number takes a word of its own.
        case m68k_kind::bit: return ((op & 0x100) ? 1 : 2) + ea_words(mode, reg, 1);
        case m68k_kind::immsr:
        case m68k_kind::movep:
        case m68k_kind::stop:
        case m68k_kind::link:
        case m68k_kind::dbcc: return 2;
        case m68k_kind::bcc: return (op & 0xFF) == 0 ? 2 : 1;
        // The second word is the register list; the operand's own words come after it.
        case m68k_kind::movem: return 2 + ea_words(mode, reg, 2);
        case m68k_kind::adda_suba:
        case m68k_kind::cmpa: return 1 + ea_words(mode, reg, (op & 0x100) ? 4 : 2);
        case m68k_kind::negx_neg_not_clr:
        case m68k_kind::tst:
        case m68k_kind::addq_subq:
        case m68k_kind::addsub:
        case m68k_kind::logic:
        case m68k_kind::cmp:
        case m68k_kind::eor: return 1 + ea_words(mode, reg, size_field(op));
        case m68k_kind::jsr:
        case m68k_kind::jmp:
        case m68k_kind::lea:
        case m68k_kind::pea:
        case m68k_kind::chk:
        case m68k_kind::move_from_sr:
        case m68k_kind::move_to_ccr:
        case m68k_kind::move_to_sr:
        case m68k_kind::nbcd:
        case m68k_kind::tas:
        case m68k_kind::scc:
        case m68k_kind::shift_mem:
        case m68k_kind::divs:
        case m68k_kind::divu:
        case m68k_kind::muls:
        // The size passed matters for an immediate alone, and the members of this group that
        // accept one read a word.
        case m68k_kind::mulu: return 1 + ea_words(mode, reg, 2);
        default: return 1;
    }
}

// The interpreter's step for loops that take many: a plain instruction (no interrupt to
// take, not stopped or halted, no hook, no trace) runs inline, anything else out of line.
[[gnu::always_inline]] inline void m68k_step_inline(m68k_cpu* cpu) {
    const int level = cpu->ipl;
    // An interrupt must be above the mask, so level 4 waits while the mask is 4 or more; level 7
    // cannot be masked. This must stay the same test as in m68k_step_slow, or a pending interrupt
    // could be sent there and not taken.
    const bool irq = level && (level == 7 || level > ((cpu->sr >> 8) & 7));
    if (irq || cpu->stopped || cpu->halted || cpu->insn_hook || (cpu->sr & M68K_SR_T)) {
        m68k_step_slow(cpu);
        return;
    }
    // Recorded before the opcode is fetched, because supervisor and fault move pc back to ppc to
    // report the instruction itself.
    cpu->ppc = cpu->pc;
    const u16 op = u16(rd16(cpu, cpu->pc));
    cpu->ir = op;
    cpu->pc += 2;
    // The table must have been built by m68k_init_tables, which m68k_reset calls; its 65,536
    // entries cover every value of op, so no range check is needed.
    m68k_table[op](cpu, op);
}

}  // namespace
