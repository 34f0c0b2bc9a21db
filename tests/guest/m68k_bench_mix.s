| origin: 0x0
| Fixed workload for the interpreter benchmark: moves, arithmetic, shifts, branches,
| MOVEM, a subroutine call and memory-to-memory copies, looping forever.
    .long   0x00010000          | supervisor stack
    .long   start
    .org    0x400
start:
    moveq   #0, d1
    moveq   #0, d4
loop:
    moveq   #15, d7
    lea     0x8000, a0
    lea     0x9000, a1
copy:
    move.l  (a0)+, (a1)+
    move.w  (a0)+, d0
    add.w   d0, d1
    sub.l   d1, d2
    eor.w   d2, d3
    lsl.l   #2, d3
    cmp.w   d1, d0
    bne.s   1f
    addq.w  #1, d4
1:  dbra    d7, copy
    movem.l d0-d5/a0-a1, -(sp)
    bsr.s   leaf
    movem.l (sp)+, d0-d5/a0-a1
    mulu.w  d1, d5
    andi.l  #0x00FF00FF, d2
    move.w  d5, 0x9100
    add.l   0x9100, d2
    bra.s   loop
leaf:
    move.b  (a0), d6
    tst.b   d6
    seq     d6
    rts
