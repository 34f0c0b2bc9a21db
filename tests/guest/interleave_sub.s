| origin: 0x1000
| Interleaving probe, sub CPU: counts its passes into comm status word 0 for the main
| CPU, and keeps the largest stopwatch step seen between two of its own reads.
    .equ STOPWATCH, 0xFF800C
    .equ STATUS0,   0xFF8020
    .equ MAXSTEP,   0x2000      | word: largest stopwatch step seen

start:
    moveq   #0, d2
    moveq   #0, d4
    move.w  STOPWATCH, d0
loop:
    addq.w  #1, d4
    move.w  d4, STATUS0
    move.w  STOPWATCH, d1
    move.w  d1, d3
    sub.w   d0, d3
    andi.w  #0xFFF, d3
    move.w  d1, d0
    cmp.w   d2, d3
    bls.s   loop
    move.w  d3, d2
    move.w  d2, MAXSTEP
    bra.s   loop
