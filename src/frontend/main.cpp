#include "frontend/korv_main.h"

int main(int argc, char** argv) {
    return KorvMain(argc, argv);
}
