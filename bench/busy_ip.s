| origin: 0xFF0000
| Benchmark initial program: a busy loop of ordinary instructions.
start:
    move.w  #0x2700, sr
    lea     0xFF8000, a0
loop:
    addq.l  #1, d0
    move.l  d0, (a0)
    add.l   (a0), d1
    dbra    d2, loop
    bra.s   loop
