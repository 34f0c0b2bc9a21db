| origin: 0x6000
| Benchmark sub program: keeps the graphics ASIC busy. The benchmark has written the
| scene of asic_scene.h into word RAM; each pass of the main entry starts one operation
| (112 lines of 256 pixels, repeating 4096-pixel map of 32-pixel stamps) and waits for
| its level-1 interrupt.
    .include "sp_header.inc"
    sp_header init, main, 0, 0

    .equ    DONE, 0x7000

init:
    move.w  #0x4EF9,0x5F76          | level-1 autovector slot: JMP level1
    move.l  #level1,0x5F78
    rts
main:
    clr.b   DONE
    move.w  #7,0xFF8058
    move.w  #0x38000/4,0xFF805A
    move.w  #13,0xFF805C
    move.w  #0x10000/4,0xFF805E
    move.w  #0,0xFF8060
    move.w  #256,0xFF8062
    move.w  #112,0xFF8064
    move.w  #0x30000/4,0xFF8066
1:  tst.b   DONE
    beq.s   1b
    rts
level1:
    st      DONE
    rte
