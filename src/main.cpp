/*
 * Hands the process's arguments to RunQuellmar and returns its status.
 */
#include "Quellmar.h"

int main(int argc, char** argv) {
    return RunQuellmar(GetProcessArguments(argc, argv));
}
