#include "windows/vocadeck.h"

int main(int argc, char** argv) {
    return vocadeck_main(argc, argv);
}
