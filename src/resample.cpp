#include "resample.h"

void rs_init(rs_state* rs, double in_rate, double out_rate) { (void)rs; (void)in_rate; (void)out_rate; }
void rs_free(rs_state* rs) { (void)rs; }
void rs_pop(rs_state* rs, float* left, float* right) { (void)rs; *left = 0; *right = 0; }
