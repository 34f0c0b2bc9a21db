| origin: 0xFF0000
| Initial program of the console-core tests: counts passes and runs the job the host
| puts in FLAG, then clears FLAG.
    .equ FLAG,   0xFFF000       | byte: job number
    .equ SENT,   0xFFF002       | word: level-2 requests sent
    .equ COUNT,  0xFFF004       | long: loop passes
    .equ RESULT, 0xFFF010       | job results

start:
    move.w  #0x2700, sr
loop:
    addq.l  #1, COUNT
    moveq   #0, d0
    move.b  FLAG, d0
    beq.s   loop
    add.w   d0, d0
    move.w  jobs(pc, d0.w), d0
    jmp     jobs(pc, d0.w)
jobs:
    .word   0, level2-jobs, wram-jobs, pads3-jobs, pads6-jobs, m1-jobs, unset-jobs

| 1: level-2 requests, one every few hundred clocks, until FLAG changes.
level2:
    move.w  #100, d1
1:  dbra    d1, 1b
    move.b  #1, 0xA12000
    addq.w  #1, SENT
    bra     loop

| 2: 0x1234 into word RAM, hand it to the sub CPU, wait for it back, read 0x200002.
wram:
    move.w  #0x1234, 0x200000
    move.b  #2, 0xA12003
1:  btst    #0, 0xA12003
    beq.s   1b
    move.w  0x200002, RESULT
    bra     done

| 3: port 1 read with TH high, then with TH low.
pads3:
    move.b  #0x40, 0xA10009
    move.b  #0x40, 0xA10003
    move.b  0xA10003, RESULT+4
    move.b  #0x00, 0xA10003
    move.b  0xA10003, RESULT+5
    bra     done

| 4: TH high, then four pulses: low read, high read, each.
pads6:
    move.b  #0x40, 0xA10003
    move.b  #0x40, 0xA10009
    lea     RESULT+8, a0
    moveq   #3, d1
1:  move.b  #0x00, 0xA10003
    move.b  0xA10003, (a0)+
    move.b  #0x40, 0xA10003
    move.b  0xA10003, (a0)+
    dbra    d1, 1b
    bra     done

| 5: 1M mode: 0x1357 to the start of the main CPU's bank, read back.
m1:
    move.w  #0x1357, 0x200000
    move.w  0x200000, RESULT+2
    bra     done

| 6: two calls of an unset boot-ROM address; each returns here.
unset:
    jsr     0x001000
    jsr     0x001000
    addq.w  #1, RESULT+6

done:
    clr.b   FLAG
    bra     loop
