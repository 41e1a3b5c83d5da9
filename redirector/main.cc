#include "route.h"

int main(int argc, char **argv) { return webrelay::run(argc, argv); }
