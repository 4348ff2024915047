// A program that stands for a frozen app: it spins in one function of its own until it is killed.
#include <cstdio>

extern "C" __attribute__((noinline)) void korvista_spin_in_here() {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
}

int main() {
    std::puts("ready");
    std::fflush(stdout);
    korvista_spin_in_here();
}
