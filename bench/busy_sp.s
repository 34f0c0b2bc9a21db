| origin: 0x6000
| Benchmark sub program: the SP's main entry spins in a busy loop of its own.
    .include "sp_header.inc"
    sp_header 0, main, 0, 0
main:
    lea     0x20000, a0
1:  addq.l  #1, d0
    move.l  d0, (a0)
    add.l   (a0), d1
    dbra    d2, 1b
    bra.s   1b
