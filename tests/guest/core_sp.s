| origin: 0x6000
| Sub program of the console-core tests. The kernel calls init once and main over
| and over; main serves one request of the host per pass: it loads D0, D1, A0, A1 from
| the request block, calls the given address (a BIOS jump slot or one of the jobs
| below) and stores the registers and SR it gets back.
    .equ REQ,    0x7000     | byte: 1 = a request waits
    .equ WAIT,   0x7001     | byte: 1 = main waits for a level-2 interrupt each pass
    .equ CALL,   0x7002     | word: address to call
    .equ REGS,   0x7004     | D0, D1, A0, A1 in
    .equ OUTR,   0x7014     | D0, D1, A0, A1 out
    .equ OUTSR,  0x7024     | SR after the call
    .equ INITS,  0x7030     | counters (words)
    .equ MAINS,  0x7032
    .equ L2S,    0x7034
    .equ TIMERS, 0x7036
    .equ DONE,   0x7038
    .equ WAKES,  0x703A

    .include "sp_header.inc"
    sp_header init, main, level2, 0

init:
    addq.w  #1, INITS
    move.w  #0x4EF9, 0x5F82     | level 3 (timer) slot: jmp timer
    move.l  #timer, 0x5F84
    rts

main:
    addq.w  #1, MAINS
    tst.b   WAIT
    beq.s   1f
    jsr     0x5F10              | wv
    addq.w  #1, WAKES
1:  tst.b   REQ
    beq.s   2f
    movem.l REGS, d0-d1/a0-a1
    movea.w CALL, a2
    jsr     (a2)
    movem.l d0-d1/a0-a1, OUTR
    move.w  sr, OUTSR
    clr.b   REQ
    addq.w  #1, DONE
2:  rts

level2:
    addq.w  #1, L2S
    rts

timer:
    addq.w  #1, TIMERS
    rte

| Jobs, at fixed addresses the tests know.
    .org    0x200
| 0x6200, 2M: the main CPU's word at 0x080000 into D0; 0x5678 to 0x080002; RET.
job_wram_take:
    move.w  0x080000, d0
    move.w  #0x5678, 0x080002
    move.b  #1, 0xFF8003
    rts

    .org    0x240
| 0x6240: 1M with RET = 0; 0xABCD at the start of the sub CPU's bank.
job_1m:
    move.b  #4, 0xFF8003
    move.w  #0xABCD, 0x0C0000
    rts

    .org    0x280
| 0x6280: timer interval = D1.
job_timer:
    move.b  d1, 0xFF8031
    rts

    .org    0x2C0
| 0x62C0: CDC mode word D0 and DMA address D1 set, then CD BIOS 0x8B (take a sector).
job_cdc_take:
    move.w  d1, 0xFF800A
    move.w  d0, 0xFF8004
    move.w  #0x8B, d0
    jsr     0x5F22
    rts

    .org    0x300
| 0x6300: CDC mode word D0 set, CD BIOS 0x8B, then the sector's 1,024 words from the
| sub CPU's host port to (A0), then CD BIOS 0x8D.
job_cdc_host:
    move.w  d0, 0xFF8004
    move.w  #0x8B, d0
    jsr     0x5F22
    bcs.s   1f
    move.w  #1023, d2
2:  move.w  0xFF8008, (a0)+
    dbra    d2, 2b
    move.w  #0x8D, d0
    jsr     0x5F22
1:  rts

    .org    0x340
| 0x6340: calls through the two reported jump slots.
job_reported:
    jsr     0x5F1C
    jsr     0x5F0A
    rts
