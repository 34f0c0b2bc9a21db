| origin: 0x6000
| Sub-CPU program for the translated-code tests: the SP's main entry computes in PRG-RAM
| without end: a table walk with a subroutine, MOVEM and divisions.
    .equ    DATA, 0x20000
    .include "sp_header.inc"
    sp_header 0, main, 0, 0
main:
    lea     DATA,a0
    moveq   #0,d0
    moveq   #0,d5
1:  move.w  #63,d2
    lea     DATA+0x100,a1
2:  move.l  d0,d1
    bsr.s   step
    move.l  d1,(a1)+
    add.l   d1,d0
    dbra    d2,2b
    movem.l d0-d2,(a0)
    movem.l (a0),d3-d5
    move.l  d0,d3
    andi.l  #0xFFFF,d3
    addq.l  #1,d3
    move.l  d5,d4
    divu    d3,d4
    move.l  d4,0x10(a0)
    addq.l  #1,d5
    move.l  d5,0x14(a0)
    bra.s   1b
step:
    lsl.l   #3,d1
    eor.l   d0,d1
    addi.l  #12345,d1
    rts
