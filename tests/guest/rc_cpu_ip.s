| origin: 0xFF0000
| CPU-bound initial program for the translated-code tests: loops, branches, subroutine
| calls, MOVEM, multiplications and divisions (also by zero and overflowing), a
| privilege violation from user mode and a stretch run under the trace bit, all under
| the vertical interrupt. Results and counters go to 0xFF8000.
    .equ    OUT, 0xFF8000
    .equ    VINTS, 0xFF8100         | word: vertical interrupts
    .equ    DIV0S, 0xFF8102         | word: divide-by-zero exceptions
    .equ    PRIVS, 0xFF8104         | word: privilege violations
    .equ    TRACES, 0xFF8106        | word: trace exceptions
    .equ    PASSES, 0xFF8108        | long
    .equ    SLOT_VINT, 0xFFFD06
    .equ    SLOT_DIV0, 0xFFFD8A     | vector 5
    .equ    SLOT_PRIV, 0xFFFD9C     | vector 8
    .equ    SLOT_TRACE, 0xFFFDA2    | vector 9
    .equ    VDP_CTRL, 0xC00004

start:
    move.w  #0x2700,sr
    lea     SLOT_VINT,a0
    lea     vint,a1
    bsr     set_slot
    lea     SLOT_DIV0,a0
    lea     div0,a1
    bsr     set_slot
    lea     SLOT_PRIV,a0
    lea     priv,a1
    bsr     set_slot
    lea     SLOT_TRACE,a0
    lea     trace,a1
    bsr     set_slot
    move.l  #0xFFE000,a0
    move.l  a0,usp
    move.w  #0x8134,VDP_CTRL        | vertical interrupt on; display off: nothing is drawn
    move.w  #0x2000,sr
    lea     OUT,a5
    moveq   #0,d6

pass:
    | A sum with a counted loop.
    moveq   #0,d0
    move.w  #199,d1
1:  add.w   d1,d0
    eor.w   d1,d0
    dbra    d1,1b
    move.w  d0,(a5)

    | Subroutines, by BSR and JSR, one nested.
    move.l  d6,d0
    bsr     mix
    jsr     twice
    move.l  d0,4(a5)

    | MOVEM both ways, word and long.
    movem.l d0-d7/a0-a4,-(sp)
    moveq   #-1,d0
    moveq   #7,d3
    movem.l (sp)+,d0-d7/a0-a4
    movem.w d0-d3,0x10(a5)
    movem.w 0x10(a5),d4-d7
    add.w   d4,d5
    move.w  d5,8(a5)

    | Multiplications and divisions.
    move.l  d6,d2
    addi.l  #100000,d2
    divu    #7,d2
    move.l  d2,0x20(a5)
    move.l  d6,d2
    neg.l   d2
    divs    #-3,d2
    move.l  d2,0x24(a5)
    move.w  d6,d3
    mulu    #0x1234,d3
    muls    d6,d3
    move.l  d3,0x28(a5)
    moveq   #0,d3
    divu    d3,d2                   | by zero: the handler counts it
    divs    #0,d2
    move.l  #0x7FFFFFFF,d2
    divs    #1,d2                   | overflow: d2 unchanged, V set
    svs     0x2C(a5)
    move.l  d2,0x30(a5)

    | Shifts, bit operations, flags into memory.
    move.l  d6,d0
    lsl.l   #3,d0
    ror.w   #5,d0
    asr.l   #1,d0
    roxl.w  #2,d0
    bset    #4,d0
    bchg    d6,d0
    btst    #2,d0
    seq     0x34(a5)
    move.l  d0,0x38(a5)
    swap    d0
    ext.l   d0
    exg     d0,d1
    cmp.l   d0,d1
    shi     0x3C(a5)
    tst.b   0x3C(a5)
    bne.s   2f
    not.w   0x3E(a5)
2:  clr.w   0x40(a5)
    addq.w  #3,0x40(a5)

    | A privilege violation from user mode: the handler steps over the instruction.
    andi.w  #0xDFFF,sr
    move.w  #0x2700,sr
    move.w  sr,0x42(a5)

    | A stretch under the trace bit.
    ori.w   #0x8000,sr
    addq.l  #1,d7
    addq.l  #2,d7
    andi.w  #0x7FFF,sr
    move.l  d7,0x44(a5)

    addq.l  #1,d6
    move.l  d6,PASSES
    bra     pass

| a0: jump slot, a1: handler: JMP handler
set_slot:
    move.w  #0x4EF9,(a0)+
    move.l  a1,(a0)
    rts

mix:
    move.l  d0,d1
    lsl.l   #5,d1
    eor.l   d1,d0
    bsr.s   mix2
    rts
mix2:
    addi.l  #0x9E3779B9,d0
    rts
twice:
    add.l   d0,d0
    rts

vint:
    addq.w  #1,VINTS
    rte
div0:
    addq.w  #1,DIV0S
    rte
priv:
    addq.w  #1,PRIVS
    ori.w   #0x2000,(sp)            | back in supervisor mode
    addq.l  #4,2(sp)                | past the 4-byte MOVE to SR
    rte
trace:
    addq.w  #1,TRACES
    rte
