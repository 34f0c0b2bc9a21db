// Z80 interpreter: one instruction per z80cpu_step, decoded by the usual x/y/z split of
// the opcode byte. Flags come from three fixed 256-entry tables; memory and ports go
// through the record's callbacks only.
#include "z80cpu.h"

#include <bit>

namespace {

constexpr uint8_t CF = 0x01, NF = 0x02, PF = 0x04, XF = 0x08, HF = 0x10, YF = 0x20, ZF = 0x40,
                  SF = 0x80;
constexpr uint8_t XYF = XF | YF;

// The tables are indexed by a result byte, so bits 5 and 3 of the result reach the flags without
// extra work.
uint8_t sz53[256];   // S, bit 5, bit 3, Z
uint8_t par[256];    // P/V for even parity
uint8_t sz53p[256];  // both
// Set by the first z80cpu_reset. Until then the tables hold zeros, so a step taken before any
// reset would compute wrong flags.
bool tables;

// The mask 0xA8 keeps bits 7, 5 and 3, which already sit where S and the two extra flags belong.
// For v = 0 the combined entry is ZF | PF = 0x44, as zero set bits count as even parity.
void build_tables() {
  for (int v = 0; v < 256; v++) {
    sz53[v] = uint8_t((v & 0xA8) | (v == 0 ? ZF : 0));
    par[v] = (std::popcount(unsigned(v)) & 1) ? 0 : PF;
    sz53p[v] = sz53[v] | par[v];
  }
  tables = true;
}

inline void set_hi(uint16_t& w, uint8_t v) { w = uint16_t((w & 0x00FF) | (v << 8)); }
inline void set_lo(uint16_t& w, uint8_t v) { w = uint16_t((w & 0xFF00) | v); }
// Only the low seven bits count; bit 7 stays as LD R,A left it. So 0x7F goes to 0x00 and 0xFF to
// 0x80.
inline void bump_r(z80_cpu& c) { c.r = uint8_t((c.r & 0x80) | ((c.r + 1) & 0x7F)); }

// The high byte goes to SP-1 and the low byte to SP-2, the layout rd16 and pop expect. It stands
// outside Exec because interrupt and NMI entry push without building one.
inline void push16(z80_cpu& c, uint16_t v) {
  c.sp--;
  c.write(c.sp, uint8_t(v >> 8));
  c.sp--;
  c.write(c.sp, uint8_t(v));
}

// One instruction's execution. `xy` is the pair the opcode calls HL: HL itself, or IX/IY
// under a DD/FD prefix.
struct Exec {
  z80_cpu& c;
  // Points into the CPU record itself, so a write through it changes the real HL, IX or IY.
  uint16_t* xy;
  bool indexed;

  uint8_t rd(uint16_t a) { return c.read(a); }
  void wr(uint16_t a, uint8_t v) { c.write(a, v); }
  uint8_t fetch() { return rd(c.pc++); }
  uint16_t fetch16() {
    // The low byte is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated, and each fetch moves PC.
    uint8_t l = fetch();
    return uint16_t(l | (fetch() << 8));
  }
  uint16_t rd16(uint16_t a) {
    uint8_t l = rd(a);
    return uint16_t(l | (rd(uint16_t(a + 1)) << 8));
  }
  void wr16(uint16_t a, uint16_t v) {
    wr(a, uint8_t(v));
    wr(uint16_t(a + 1), uint8_t(v >> 8));
  }
  void push(uint16_t v) { push16(c, v); }
  uint16_t pop() {
    uint16_t v = rd16(c.sp);
    c.sp = uint16_t(c.sp + 2);
    return v;
  }

  uint8_t A() const { return uint8_t(c.af >> 8); }
  void setA(uint8_t v) { set_hi(c.af, v); }
  uint8_t F() const { return uint8_t(c.af); }
  // Also notes the value in q, which the next step moves to last_q for SCF and CCF. Instructions
  // that replace AF directly, such as POP AF and EX AF,AF', bypass this and leave q at 0.
  void setF(uint8_t v) {
    set_lo(c.af, v);
    c.q = v;
  }

  // 8-bit register by its 3-bit code (never 6); H and L follow the prefix.
  uint8_t reg(int k) const { return reg_of(k, *xy); }
  void set_reg(int k, uint8_t v) { set_reg_of(k, v, *xy); }
  // The same with the real H and L (instructions that also use (IX+d)).
  uint8_t reg_hl(int k) const { return reg_of(k, c.hl); }
  void set_reg_hl(int k, uint8_t v) { set_reg_of(k, v, c.hl); }
  // Code 6 would fall into the default and give A, so callers must sort out the memory operand
  // first.
  uint8_t reg_of(int k, uint16_t h) const {
    switch (k) {
      case 0: return uint8_t(c.bc >> 8);
      case 1: return uint8_t(c.bc);
      case 2: return uint8_t(c.de >> 8);
      case 3: return uint8_t(c.de);
      case 4: return uint8_t(h >> 8);
      case 5: return uint8_t(h);
      default: return A();
    }
  }
  void set_reg_of(int k, uint8_t v, uint16_t& h) {
    switch (k) {
      case 0: set_hi(c.bc, v); break;
      case 1: set_lo(c.bc, v); break;
      case 2: set_hi(c.de, v); break;
      case 3: set_lo(c.de, v); break;
      case 4: set_hi(h, v); break;
      case 5: set_lo(h, v); break;
      default: setA(v); break;
    }
  }
  // Register pair by its 2-bit code: BC, DE, HL (or IX/IY), SP; AF in place of SP for
  // PUSH and POP.
  uint16_t& rp(int p) {
    switch (p) {
      case 0: return c.bc;
      case 1: return c.de;
      case 2: return *xy;
      default: return c.sp;
    }
  }
  uint16_t& rp2(int p) { return p == 3 ? c.af : rp(p); }

  // Address of the (HL) operand: HL, or IX/IY plus the displacement byte.
  uint16_t mem_addr() {
    if (!indexed) return c.hl;
    int8_t d = int8_t(fetch());
    c.wz = uint16_t(*xy + d);
    return c.wz;
  }

  // The upper two bits of the code pick the flag and the lowest bit the wanted state: y = 3 gives
  // flag[1] = CF with set wanted, so the condition is "carry".
  bool cond(int y) const {
    static constexpr uint8_t flag[4] = {ZF, CF, PF, SF};
    bool set = F() & flag[y >> 1];
    return (y & 1) ? set : !set;
  }

  // ---- arithmetic -------------------------------------------------------------------
  uint8_t add8(uint8_t a, uint8_t v, int carry) {
    unsigned r = a + v + carry;
    uint8_t res = uint8_t(r);
    setF(uint8_t(sz53[res] | ((a ^ v ^ r) & HF) | ((r >> 8) & CF) |
                 ((((a ^ ~v) & (a ^ r)) & 0x80) >> 5)));
    return res;
  }
  uint8_t sub8(uint8_t a, uint8_t v, int carry) {
    // The unsigned subtraction wraps below zero, which leaves bit 8 set as the borrow. 0x00 - 0x01
    // gives 0xFF with carry and half carry set and no overflow.
    unsigned r = unsigned(a) - v - carry;
    uint8_t res = uint8_t(r);
    setF(uint8_t(sz53[res] | NF | ((a ^ v ^ r) & HF) | ((r >> 8) & CF) |
                 ((((a ^ v) & (a ^ r)) & 0x80) >> 5)));
    return res;
  }
  void alu(int y, uint8_t v) {
    uint8_t a = A();
    switch (y) {
      case 0: setA(add8(a, v, 0)); break;
      case 1: setA(add8(a, v, F() & CF)); break;
      case 2: setA(sub8(a, v, 0)); break;
      case 3: setA(sub8(a, v, F() & CF)); break;
      case 4: setA(a & v); setF(sz53p[a & v] | HF); break;
      case 5: setA(a ^ v); setF(sz53p[a ^ v]); break;
      case 6: setA(a | v); setF(sz53p[a | v]); break;
      default:  // CP: bits 5 and 3 come from the operand
        // Called for its flags alone; the difference is dropped, so A stays as it was.
        sub8(a, v, 0);
        setF(uint8_t((F() & ~XYF) | (v & XYF)));
        break;
    }
  }
  // Carry is kept, so loops can count with INC while carrying through a multi-byte sum. Overflow
  // happens only at 0x7F to 0x80, half carry when the low nibble wraps from F to 0.
  uint8_t inc8(uint8_t v) {
    uint8_t r = uint8_t(v + 1);
    setF(uint8_t((F() & CF) | sz53[r] | ((v & 0x0F) == 0x0F ? HF : 0) | (v == 0x7F ? PF : 0)));
    return r;
  }
  uint8_t dec8(uint8_t v) {
    uint8_t r = uint8_t(v - 1);
    setF(uint8_t((F() & CF) | NF | sz53[r] | ((v & 0x0F) == 0 ? HF : 0) | (v == 0x80 ? PF : 0)));
    return r;
  }
  // S, Z and P/V survive. Half carry is the carry out of bit 11, brought down by the shift: 0x0FFF
  // + 0x0001 sets H. The operand v is a copy, so adding a pair to itself works, and wz must be
  // taken before d is overwritten.
  void add16(uint16_t& d, uint16_t v) {
    uint32_t r = uint32_t(d) + v;
    c.wz = uint16_t(d + 1);
    setF(uint8_t((F() & (SF | ZF | PF)) | ((r >> 8) & XYF) | (((d ^ v ^ r) >> 8) & HF) |
                 ((r >> 16) & CF)));
    d = uint16_t(r);
  }
  // Unlike add16 this sets every flag, with Z judged on all 16 result bits and overflow moved from
  // bit 15 to bit 2. It works on the real HL because the ED group ignores an index prefix.
  void adc16(uint16_t v) {
    uint16_t h = c.hl;
    uint32_t r = uint32_t(h) + v + (F() & CF);
    c.wz = uint16_t(h + 1);
    setF(uint8_t(((r >> 8) & (SF | XYF)) | (((h ^ v ^ r) >> 8) & HF) | ((r >> 16) & CF) |
                 ((r & 0xFFFF) == 0 ? ZF : 0) | ((((h ^ ~v) & (h ^ r)) & 0x8000) >> 13)));
    c.hl = uint16_t(r);
  }
  void sbc16(uint16_t v) {
    uint16_t h = c.hl;
    uint32_t r = uint32_t(h) - v - (F() & CF);
    c.wz = uint16_t(h + 1);
    setF(uint8_t(((r >> 8) & (SF | XYF)) | NF | (((h ^ v ^ r) >> 8) & HF) | ((r >> 16) & CF) |
                 ((r & 0xFFFF) == 0 ? ZF : 0) | ((((h ^ v) & (h ^ r)) & 0x8000) >> 13)));
    c.hl = uint16_t(r);
  }

  // Accumulator rotates and the other single-byte flag instructions (00-3F, z = 7).
  void acc_op(int y) {
    uint8_t a = A(), f = F(), keep = f & (SF | ZF | PF);
    switch (y) {
      // After the rotation the old bit 7 sits in bit 0, which is also the carry position, so it
      // can be masked straight out of the result.
      case 0: a = uint8_t((a << 1) | (a >> 7)); setF(keep | (a & XYF) | (a & CF)); break;
      case 1: {
        uint8_t cy = a & 1;
        a = uint8_t((a >> 1) | (a << 7));
        setF(keep | (a & XYF) | cy);
        break;
      }
      case 2: {
        uint8_t cy = a >> 7;
        a = uint8_t((a << 1) | (f & CF));
        setF(keep | (a & XYF) | cy);
        break;
      }
      case 3: {
        uint8_t cy = a & 1;
        // Shifting F left by 7 puts the old carry in bit 7; the cast cuts off all higher bits.
        a = uint8_t((a >> 1) | (f << 7));
        setF(keep | (a & XYF) | cy);
        break;
      }
      case 4: {  // DAA
        uint8_t corr = 0;
        // Each decimal digit that overflowed gets a correction of 6, subtracted if N says the last
        // operation was a subtraction. 0x15 + 0x27 leaves 0x3C; the low digit C is above 9, so 6
        // is added and A becomes 0x42 with no carry.
        if ((f & HF) || (a & 0x0F) > 9) corr |= 0x06;
        if ((f & CF) || a > 0x99) corr |= 0x60;
        uint8_t r = (f & NF) ? uint8_t(a - corr) : uint8_t(a + corr);
        setF(uint8_t((f & NF) | sz53p[r] | ((a ^ r) & HF) | (corr & 0x60 ? CF : 0)));
        a = r;
        break;
      }
      case 5:  // CPL
        a = uint8_t(~a);
        setF(uint8_t((f & (SF | ZF | PF | CF)) | HF | NF | (a & XYF)));
        break;
      case 6:  // SCF
        // If the previous instruction wrote the flags, last_q equals F, the XOR is zero and bits 5
        // and 3 come from A alone. Otherwise last_q is 0 and they come from A OR F.
        setF(uint8_t(keep | ((a | (f ^ c.last_q)) & XYF) | CF));
        break;
      default:  // CCF
        // H receives the old carry while C receives its inverse.
        setF(uint8_t(keep | ((a | (f ^ c.last_q)) & XYF) | ((f & CF) ? HF : CF)));
        break;
    }
    setA(a);
  }

  // Rotate or shift of the CB group (y = 0-7), with flags.
  uint8_t rot(int y, uint8_t v) {
    uint8_t r, cy;
    switch (y) {
      case 0: r = uint8_t((v << 1) | (v >> 7)); cy = v >> 7; break;
      case 1: r = uint8_t((v >> 1) | (v << 7)); cy = v & 1; break;
      case 2: r = uint8_t((v << 1) | (F() & CF)); cy = v >> 7; break;
      case 3: r = uint8_t((v >> 1) | (F() << 7)); cy = v & 1; break;
      case 4: r = uint8_t(v << 1); cy = v >> 7; break;
      case 5: r = uint8_t((v >> 1) | (v & 0x80)); cy = v & 1; break;
      // This form shifts a 1 into bit 0, unlike case 4, which shifts in a 0.
      case 6: r = uint8_t((v << 1) | 1); cy = v >> 7; break;
      default: r = v >> 1; cy = v & 1; break;
    }
    setF(sz53p[r] | cy);
    return r;
  }
  // BIT n: bits 5 and 3 come from `xy_src` (the register, or the high byte of wz).
  void bit(int n, uint8_t v, uint8_t xy_src) {
    uint8_t t = v & (1 << n);
    setF(uint8_t((F() & CF) | HF | (t ? 0 : ZF | PF) | (t & SF) | (xy_src & XYF)));
  }

  int exec_main(uint8_t op);
  int exec_cb();
  int exec_index_cb();
  int exec_ed(uint8_t op);
  int block_ld(int dir, bool repeat);
  int block_cp(int dir, bool repeat);
  int block_in(int dir, bool repeat);
  int block_out(int dir, bool repeat);
  int block_io_end(uint8_t v, unsigned s, bool repeat);
};

// Runs an opcode that step has already fetched and returns its clock cycles, leaving out 4 for
// each DD/FD prefix, which step adds. The split of 0x7E is x = 1, y = 7, z = 6: load A from the
// memory operand.
int Exec::exec_main(uint8_t op) {
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
  switch (x) {
    case 0:
      switch (z) {
        case 0:
          switch (y) {
            case 0: return 4;  // NOP
            case 1: {          // EX AF,AF'
              uint16_t t = c.af;
              c.af = c.af2;
              c.af2 = t;
              return 4;
            }
            case 2: {  // DJNZ
              // The displacement is fetched before the test so that PC passes it even when the
              // loop ends. B is decremented first, so starting with B = 0 loops 256 times. No
              // flags change.
              int8_t d = int8_t(fetch());
              set_hi(c.bc, uint8_t((c.bc >> 8) - 1));
              if ((c.bc >> 8) == 0) return 8;
              c.pc = c.wz = uint16_t(c.pc + d);
              return 13;
            }
            case 3: {  // JR
              int8_t d = int8_t(fetch());
              // The jump counts from the address after the displacement, so d = -2 jumps to the JR
              // itself.
              c.pc = c.wz = uint16_t(c.pc + d);
              return 12;
            }
            default: {  // JR cc
              int8_t d = int8_t(fetch());
              if (!cond(y - 4)) return 7;
              c.pc = c.wz = uint16_t(c.pc + d);
              return 12;
            }
          }
        case 1:
          if (!q) {
            rp(p) = fetch16();
            return 10;
          }
          add16(*xy, rp(p));
          return 11;
        case 2:
          switch (y) {
            case 0:  // LD (BC),A
            case 2:  // LD (DE),A
            {
              uint16_t a = y == 0 ? c.bc : c.de;
              wr(a, A());
              // The low byte is the address plus one without a carry into the high byte, which is
              // A. With BC = 0x40FF and A = 0x12, wz becomes 0x1200. Its high byte can later show
              // up in the flags of BIT n,(HL).
              c.wz = uint16_t(((a + 1) & 0xFF) | (A() << 8));
              return 7;
            }
            case 1:
            case 3: {  // LD A,(BC) / LD A,(DE)
              uint16_t a = y == 1 ? c.bc : c.de;
              setA(rd(a));
              c.wz = uint16_t(a + 1);
              return 7;
            }
            case 4: {  // LD (nn),HL
              uint16_t a = fetch16();
              wr16(a, *xy);
              c.wz = uint16_t(a + 1);
              return 16;
            }
            case 5: {  // LD HL,(nn)
              uint16_t a = fetch16();
              *xy = rd16(a);
              c.wz = uint16_t(a + 1);
              return 16;
            }
            case 6: {  // LD (nn),A
              uint16_t a = fetch16();
              wr(a, A());
              c.wz = uint16_t(((a + 1) & 0xFF) | (A() << 8));
              return 13;
            }
            default: {  // LD A,(nn)
              uint16_t a = fetch16();
              setA(rd(a));
              c.wz = uint16_t(a + 1);
              return 13;
            }
          }
        case 3:
          // No flags are touched, so a 16-bit counter reaching zero has to be tested by other
          // instructions.
          rp(p) = uint16_t(rp(p) + (q ? -1 : 1));
          return 6;
        case 4:
        case 5:
          if (y == 6) {
            // The address is kept for both the read and the write; asking mem_addr again would eat
            // another byte of the program under a prefix.
            uint16_t a = mem_addr();
            uint8_t v = rd(a);
            wr(a, z == 4 ? inc8(v) : dec8(v));
            return indexed ? 19 : 11;
          }
          set_reg(y, z == 4 ? inc8(reg(y)) : dec8(reg(y)));
          return 4;
        case 6:
          if (y == 6) {
            // The displacement precedes the immediate in the instruction, so the address must be
            // formed before fetch.
            uint16_t a = mem_addr();
            wr(a, fetch());
            return indexed ? 15 : 10;
          }
          set_reg(y, fetch());
          return 7;
        default:
          acc_op(y);
          return 4;
      }
    case 1:
      // Tested first because 0x76 sits in the slot that would otherwise decode as a load from
      // memory to memory. As PC is already past it, an interrupt returns to the instruction after
      // HALT.
      if (op == 0x76) {  // HALT: PC stays past it
        c.halted = 1;
        return 4;
      }
      if (y == 6) {
        uint16_t a = mem_addr();
        wr(a, reg_hl(z));
        return indexed ? 15 : 7;
      }
      if (z == 6) {
        uint16_t a = mem_addr();
        // With an (IX+d) operand H and L mean the real registers, so DD 66 d loads H. Without a
        // memory operand the same codes mean the halves of IX or IY, as in the register load
        // below.
        set_reg_hl(y, rd(a));
        return indexed ? 15 : 7;
      }
      set_reg(y, reg(z));
      return 4;
    case 2:
      if (z == 6) {
        alu(y, rd(mem_addr()));
        return indexed ? 15 : 7;
      }
      alu(y, reg(z));
      return 4;
    default:
      switch (z) {
        case 0:  // RET cc
          if (!cond(y)) return 5;
          c.pc = c.wz = pop();
          return 11;
        case 1:
          if (!q) {
            rp2(p) = pop();
            return 10;
          }
          switch (p) {
            case 0: c.pc = c.wz = pop(); return 10;  // RET
            case 1: {                                 // EXX
              uint16_t t = c.bc; c.bc = c.bc2; c.bc2 = t;
              t = c.de; c.de = c.de2; c.de2 = t;
              t = c.hl; c.hl = c.hl2; c.hl2 = t;
              return 4;
            }
            // Despite the brackets in its name, no memory is read: the pair's own value becomes
            // PC. wz is left alone.
            case 2: c.pc = *xy; return 4;  // JP (HL)
            default: c.sp = *xy; return 6;  // LD SP,HL
          }
        case 2: {  // JP cc,nn
          // The address is fetched and wz set whether or not the jump is taken; skipping the fetch
          // would run the operand as code.
          uint16_t a = fetch16();
          c.wz = a;
          if (cond(y)) c.pc = a;
          return 10;
        }
        case 3:
          switch (y) {
            case 0: c.pc = c.wz = fetch16(); return 10;  // JP nn
            case 1: return exec_cb();                      // never reached: CB handled before
            case 2: {                                      // OUT (n),A
              uint8_t n = fetch();
              c.out(uint16_t(n | (A() << 8)), A());
              c.wz = uint16_t(((n + 1) & 0xFF) | (A() << 8));
              return 11;
            }
            case 3: {  // IN A,(n)
              // The upper half of the port address is the old A, so it must be formed before setA
              // replaces A with the input.
              uint16_t port = uint16_t(fetch() | (A() << 8));
              setA(c.in(port));
              c.wz = uint16_t(port + 1);
              return 11;
            }
            case 4: {  // EX (SP),HL
              // The stacked word is read before the write replaces it; SP itself does not move.
              uint16_t v = rd16(c.sp);
              wr16(c.sp, *xy);
              *xy = c.wz = v;
              return 19;
            }
            case 5: {  // EX DE,HL (always the real HL)
              uint16_t t = c.de;
              c.de = c.hl;
              c.hl = t;
              return 4;
            }
            case 6: c.iff1 = c.iff2 = 0; return 4;  // DI
            default:                                 // EI
              c.iff1 = c.iff2 = 1;
              // Holds interrupts off until one more instruction has run, so a handler ending in EI
              // and RET gets its return address off the stack before the next interrupt can push
              // another.
              c.ei_delay = 1;
              return 4;
          }
        case 4: {  // CALL cc,nn
          uint16_t a = fetch16();
          c.wz = a;
          if (!cond(y)) return 10;
          // Pushed after the operand is fetched, so the return address is that of the next
          // instruction.
          push(c.pc);
          c.pc = a;
          return 17;
        }
        case 5:
          if (!q) {
            push(rp2(p));
            return 11;
          }
          {  // CALL nn (p = 0; the prefixes are taken before execution)
            uint16_t a = fetch16();
            c.wz = a;
            push(c.pc);
            c.pc = a;
            return 17;
          }
        case 6:
          alu(y, fetch());
          return 7;
        default:  // RST
          push(c.pc);
          c.pc = c.wz = uint16_t(y * 8);
          return 11;
      }
  }
}

int Exec::exec_cb() {
  uint8_t op = fetch();
  // The byte after CB counts as an opcode fetch for R, on top of the one step counted for CB
  // itself.
  bump_r(c);
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
  if (z == 6) {
    uint16_t a = c.hl;
    uint8_t v = rd(a);
    switch (x) {
      case 0: wr(a, rot(y, v)); return 15;
      case 1: bit(y, v, uint8_t(c.wz >> 8)); return 12;
      case 2: wr(a, uint8_t(v & ~(1 << y))); return 15;
      default: wr(a, uint8_t(v | (1 << y))); return 15;
    }
  }
  uint8_t v = reg_hl(z);
  switch (x) {
    case 0: set_reg_hl(z, rot(y, v)); break;
    case 1: bit(y, v, v); break;
    case 2: set_reg_hl(z, uint8_t(v & ~(1 << y))); break;
    default: set_reg_hl(z, uint8_t(v | (1 << y))); break;
  }
  return 8;
}

// DD CB d op / FD CB d op: the displacement comes before the sub-opcode, which is not an
// opcode fetch (R does not count it). Returns the cycles without the prefix.
int Exec::exec_index_cb() {
  int8_t d = int8_t(fetch());
  uint8_t op = fetch();
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
  uint16_t a = c.wz = uint16_t(*xy + d);
  uint8_t v = rd(a), r;
  switch (x) {
    case 0: r = rot(y, v); break;
    case 1: bit(y, v, uint8_t(a >> 8)); return 16;
    case 2: r = uint8_t(v & ~(1 << y)); break;
    default: r = uint8_t(v | (1 << y)); break;
  }
  wr(a, r);
  // The result also lands in the register the low three bits name: DD CB 05 C0 sets bit 0 at IX+5
  // and copies the new byte to B. Code 6 names no register, so only memory changes.
  if (z != 6) set_reg_hl(z, r);
  return 19;
}

// Moves a single byte per call. BC is decremented before it is tested, so starting with 0 moves
// 65536 bytes in a repeating form.
int Exec::block_ld(int dir, bool repeat) {
  uint8_t v = rd(c.hl);
  wr(c.de, v);
  c.hl = uint16_t(c.hl + dir);
  c.de = uint16_t(c.de + dir);
  c.bc = uint16_t(c.bc - 1);
  uint8_t s = uint8_t(A() + v);
  // Bits 3 and 5 of F come from the sum of A and the byte moved: its bit 3 directly and its bit 1
  // shifted up to bit 5.
  uint8_t f = uint8_t((F() & (SF | ZF | CF)) | (s & XF) | ((s << 4) & YF) | (c.bc ? PF : 0));
  if (repeat && c.bc) {
    // Steps back over the two opcode bytes so that the next step fetches the instruction again.
    // Interrupts can therefore be taken between two bytes of a long copy, and R keeps counting.
    c.pc = uint16_t(c.pc - 2);
    c.wz = uint16_t(c.pc + 1);
    setF(uint8_t((f & ~XYF) | ((c.pc >> 8) & XYF)));
    return 21;
  }
  setF(f);
  return 16;
}

int Exec::block_cp(int dir, bool repeat) {
  uint8_t v = rd(c.hl);
  uint8_t a = A();
  uint8_t r = uint8_t(a - v);
  uint8_t h = (a ^ v ^ r) & HF;
  c.hl = uint16_t(c.hl + dir);
  c.bc = uint16_t(c.bc - 1);
  c.wz = uint16_t(c.wz + dir);
  // The undocumented bits use the difference less the half borrow, not the plain difference that
  // decides Z and S.
  uint8_t s = uint8_t(r - (h ? 1 : 0));
  uint8_t f = uint8_t((F() & CF) | NF | (sz53[r] & (SF | ZF)) | h | (s & XF) | ((s << 4) & YF) |
                      (c.bc ? PF : 0));
  // A match ends the search as well as BC reaching 0; afterwards Z tells that a match was found
  // and P/V that BC is not yet 0.
  if (repeat && c.bc && r != 0) {
    c.pc = uint16_t(c.pc - 2);
    c.wz = uint16_t(c.pc + 1);
    setF(uint8_t((f & ~XYF) | ((c.pc >> 8) & XYF)));
    return 21;
  }
  setF(f);
  return 16;
}

// Flags of the block input and output forms, and their repeat.
int Exec::block_io_end(uint8_t v, unsigned s, bool repeat) {
  uint8_t b = uint8_t(c.bc >> 8);
  uint8_t f = uint8_t(sz53[b] | ((v >> 6) & NF) | (s > 0xFF ? HF | CF : 0) | par[(s & 7) ^ b]);
  if (repeat && b) {
    c.pc = uint16_t(c.pc - 2);
    c.wz = uint16_t(c.pc + 1);
    f = uint8_t((f & ~XYF) | ((c.pc >> 8) & XYF));
    // While repeating, H and P/V are adjusted further. With carry set, v = 0x80 and B = 0x10, the
    // low nibble of B is 0, so H is set; t is 0x0F & 7 = 7, which has odd parity, so P/V flips.
    if (f & CF) {
      uint8_t t;
      if (v & 0x80) {
        f = uint8_t((f & ~HF) | ((b & 0x0F) == 0 ? HF : 0));
        t = uint8_t((b - 1) & 7);
      } else {
        f = uint8_t((f & ~HF) | ((b & 0x0F) == 0x0F ? HF : 0));
        t = uint8_t((b + 1) & 7);
      }
      if (!par[t]) f ^= PF;
    } else if (!par[b & 7]) {
      f ^= PF;
    }
    setF(f);
    return 21;
  }
  setF(f);
  return 16;
}

int Exec::block_in(int dir, bool repeat) {
  // The port address and wz use B before the decrement, the reverse of block_out.
  uint8_t v = c.in(c.bc);
  c.wz = uint16_t(c.bc + dir);
  wr(c.hl, v);
  set_hi(c.bc, uint8_t((c.bc >> 8) - 1));
  c.hl = uint16_t(c.hl + dir);
  // C plus or minus one is cut to 8 bits before adding: with C = 0xFF and dir = 1 it contributes
  // 0, not 0x100.
  unsigned s = v + uint8_t((c.bc & 0xFF) + dir);
  return block_io_end(v, s, repeat);
}

int Exec::block_out(int dir, bool repeat) {
  uint8_t v = rd(c.hl);
  // B is decremented before the output, so the port address carries the new B. The sum below
  // likewise uses L after HL has moved.
  set_hi(c.bc, uint8_t((c.bc >> 8) - 1));
  c.wz = uint16_t(c.bc + dir);
  c.out(c.bc, v);
  c.hl = uint16_t(c.hl + dir);
  unsigned s = v + (c.hl & 0xFF);
  return block_io_end(v, s, repeat);
}

int Exec::exec_ed(uint8_t op) {
  const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
  if (x == 2) {
    // Undefined codes here, as outside the x = 1 group, do nothing and take 8 cycles.
    if (z > 3 || y < 4) return 8;
    int dir = (y & 1) ? -1 : 1;
    // For ED B8, y is 7, which gives dir = -1 and repeat on: LDDR.
    bool repeat = y >= 6;
    switch (z) {
      case 0: return block_ld(dir, repeat);
      case 1: return block_cp(dir, repeat);
      case 2: return block_in(dir, repeat);
      default: return block_out(dir, repeat);
    }
  }
  if (x != 1) return 8;
  switch (z) {
    case 0: {  // IN r,(C); ED 70 sets only the flags
      uint8_t v = c.in(c.bc);
      c.wz = uint16_t(c.bc + 1);
      if (y != 6) set_reg_hl(y, v);
      setF(uint8_t((F() & CF) | sz53p[v]));
      return 12;
    }
    case 1:  // OUT (C),r; ED 71 outputs 0
      c.out(c.bc, y == 6 ? 0 : reg_hl(y));
      c.wz = uint16_t(c.bc + 1);
      return 12;
    case 2: {
      // rp would give IX or IY for p = 2 after an index prefix, so the real HL is chosen
      // explicitly.
      uint16_t v = p == 2 ? c.hl : rp(p);
      if (q) adc16(v);
      else sbc16(v);
      return 15;
    }
    case 3: {
      uint16_t a = fetch16();
      uint16_t& r = p == 2 ? c.hl : rp(p);
      if (q) r = rd16(a);
      else wr16(a, r);
      c.wz = uint16_t(a + 1);
      return 20;
    }
    case 4:  // NEG
      // Negating 0 leaves carry clear, and any other value sets it. 0x80 stays 0x80 and sets
      // overflow.
      setA(sub8(0, A(), 0));
      return 8;
    case 5:  // RETN / RETI
      // Brings back the interrupt enable that z80cpu_nmi saved in iff2.
      c.iff1 = c.iff2;
      c.pc = c.wz = pop();
      return 14;
    case 6: {
      static constexpr uint8_t mode[8] = {0, 0, 1, 2, 0, 0, 1, 2};
      c.im = mode[y];
      return 8;
    }
    default:
      switch (y) {
        case 0: c.i = A(); return 9;  // LD I,A
        case 1: c.r = A(); return 9;  // LD R,A
        case 2:
        case 3: {  // LD A,I / LD A,R
          // R has already counted both opcode bytes, so without an index prefix a program that
          // starts this with R = 0x10 reads 0x12.
          uint8_t v = y == 2 ? c.i : c.r;
          setA(v);
          setF(uint8_t((F() & CF) | sz53[v] | (c.iff2 ? PF : 0)));
          c.ir_read = 1;
          return 9;
        }
        case 4:
        case 5: {  // RRD / RLD
          // The low digit of A and the two digits at (HL) rotate as a group of three; A's high
          // digit stays. With A = 0x12 and 0x34 in memory, RRD gives A = 0x14 and 0x23, RLD gives
          // A = 0x13 and 0x42.
          uint8_t v = rd(c.hl), a = A();
          if (y == 4) {
            wr(c.hl, uint8_t((a << 4) | (v >> 4)));
            a = uint8_t((a & 0xF0) | (v & 0x0F));
          } else {
            wr(c.hl, uint8_t((v << 4) | (a & 0x0F)));
            a = uint8_t((a & 0xF0) | (v >> 4));
          }
          setA(a);
          setF(uint8_t((F() & CF) | sz53p[a]));
          c.wz = uint16_t(c.hl + 1);
          return 18;
        }
        default: return 8;
      }
  }
}

}  // namespace

// Leaves BC, DE, HL, the index and alternate registers, the interrupt line and the callbacks as
// they are, so a caller wanting them cleared must do it first, as z80_init does.
void z80cpu_reset(z80_cpu* cpu) {
  if (!tables) build_tables();
  cpu->af = 0xFFFF;
  cpu->sp = 0xFFFF;
  cpu->pc = 0;
  cpu->wz = 0;
  cpu->i = cpu->r = cpu->im = 0;
  cpu->iff1 = cpu->iff2 = 0;
  cpu->q = cpu->last_q = 0;
  cpu->ei_delay = cpu->halted = 0;
}

// Returns the cycles used, which the caller turns into time. A step may also be just an interrupt
// being accepted or 4 idle cycles in HALT.
int z80cpu_step(z80_cpu* cpu) {
  z80_cpu& c = *cpu;
  // Must come before anything that writes flags: it hands the previous instruction's q on and
  // starts this one at "no flags written".
  c.last_q = c.q;
  c.q = 0;
  c.ir_read = 0;

  // The line is a level and is not cleared here; only the cleared iff1 prevents a second entry. A
  // handler that enables interrupts while the line is still up is entered again.
  if (c.int_line && c.iff1 && !c.ei_delay) {
    bump_r(c);
    c.iff1 = c.iff2 = 0;
    c.halted = 0;
    push16(c, c.pc);
    if (c.im == 2) {
      // The vector's low byte is taken as 0xFF, so the handler address straddles a page: with I =
      // 0x80 it is read from 0x80FF and 0x8100.
      uint16_t vec = uint16_t((c.i << 8) | 0xFF);
      uint8_t lo = c.read(vec);
      c.pc = c.wz = uint16_t(lo | (c.read(uint16_t(vec + 1)) << 8));
      return 19;
    }
    // Modes 0 and 1 share this fixed entry.
    c.pc = c.wz = 0x0038;
    return 13;
  }

  // Cleared only after the interrupt test above, which makes the hold from EI last exactly one
  // step.
  c.ei_delay = 0;
  if (c.halted) {
    bump_r(c);
    return 4;
  }

  Exec e{c, &c.hl, false};
  uint8_t op = e.fetch();
  bump_r(c);
  int prefix_cycles = 0;
  // Of several prefixes the last one decides the index register, while each costs 4 cycles and one
  // count of R. They are consumed within the step, so no interrupt can come between a prefix and
  // its opcode.
  while (op == 0xDD || op == 0xFD) {
    e.xy = op == 0xDD ? &c.ix : &c.iy;
    e.indexed = true;
    prefix_cycles += 4;
    op = e.fetch();
    bump_r(c);
    c.last_q = 0;
  }
  if (op == 0xCB) return prefix_cycles + (e.indexed ? e.exec_index_cb() : e.exec_cb());
  if (op == 0xED) {
    uint8_t sub = e.fetch();
    bump_r(c);
    // After DD or FD the ED group still uses the real HL; the prefix adds only its cycles and R
    // count.
    return prefix_cycles + e.exec_ed(sub);
  }
  return prefix_cycles + e.exec_main(op);
}

// Ignores the interrupt enables and acts at once, so it must be called between steps. No cycles
// are reported. Clearing halted lets a halted CPU run the handler and then continue after the
// HALT.
void z80cpu_nmi(z80_cpu* cpu) {
  z80_cpu& c = *cpu;
  push16(c, c.pc);
  c.iff2 = c.iff1;
  c.iff1 = 0;
  c.halted = 0;
  c.pc = c.wz = 0x0066;
}
