// Entry point of quarn-launcher.
#include "app/lib.h"

int main(int argc, char** argv) { return quarn::app::run(argc, argv); }
