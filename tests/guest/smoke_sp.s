| origin: 0x6000
| Smallest sub-CPU program: a header whose entry table is all zero.
    .include "sp_header.inc"
    sp_header 0, 0, 0, 0
