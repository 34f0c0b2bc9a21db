| origin: 0xFF0000
| Main side of the graphics-ASIC disc: hand word RAM (2M) to the sub CPU, then idle.
start:
    move.b  #2,0xA12003         | DMNA: word RAM passes to the sub CPU
idle:
    bra.s   idle
