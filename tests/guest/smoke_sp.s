| origin: 0x6000
| Smallest sub-CPU program: a header whose entry table is all zero.
    .ascii  "MAIN       "
    .byte   0
    .word   0x0100, 0
    .long   0, 0
    .long   0x20, 0
    .word   0, 0, 0, 0
