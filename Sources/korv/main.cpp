#include <cstdio>

int main(int, char**) {
    std::puts("korv");
    return 0;
}
