| origin: 0xFF0000
| Widescreen end-to-end program: an H40 picture whose plane B (64 x 32 cells at 0xE000)
| alternates red and green cell columns, display on. Then it idles; the test's input
| script pokes whatever the widescreen code should find in memory.
start:
    move.w  #0x2700,sr
    lea     0xC00004,a1
    lea     0xC00000,a0
    lea     regs(pc),a2
    moveq   #nregs-1,d1
1:  move.w  (a2)+,(a1)
    dbra    d1,1b

    move.l  #0xC0000000,(a1)        | CRAM 0: black, 1 red, 2 green
    move.w  #0x0000,(a0)
    move.w  #0x000E,(a0)
    move.w  #0x00E0,(a0)

    move.l  #0x40200000,(a1)        | VRAM 0x0020: pattern 1 (colour 1), pattern 2 (colour 2)
    moveq   #15,d1
2:  move.w  #0x1111,(a0)
    dbra    d1,2b
    moveq   #15,d1
3:  move.w  #0x2222,(a0)
    dbra    d1,3b

    move.l  #0x60000003,(a1)        | VRAM 0xE000: plane B name table
    move.w  #2047,d3
4:  move.w  d3,d4
    andi.w  #1,d4
    addq.w  #1,d4
    move.w  d4,(a0)
    dbra    d3,4b

5:  bra.s   5b

regs:
    .word   0x8004, 0x8144, 0x8230, 0x8407, 0x8700, 0x8B00, 0x8C81, 0x8D3F
    .word   0x8F02, 0x9001, 0x9100, 0x9200
    .equ    nregs, (. - regs) / 2
