| origin: 0xFF0000
| Interleaving probe, main CPU: keeps the largest step of the sub CPU's pass counter
| (comm status word 0) seen between two of its own reads.
    .equ STATUS0, 0xA12020
    .equ MAXSTEP, 0xFFF000      | word: largest step seen

start:
    moveq   #0, d2
    move.w  STATUS0, d0
loop:
    move.w  STATUS0, d1
    move.w  d1, d3
    sub.w   d0, d3
    move.w  d1, d0
    cmp.w   d2, d3
    bls.s   loop
    move.w  d3, d2
    move.w  d2, MAXSTEP
    bra.s   loop
