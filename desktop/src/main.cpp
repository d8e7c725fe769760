/*
 * Entry point: main calls tamlo::run and, on reaching its end, returns zero.
 */
#include "run.hpp"

int main() { tamlo::run(); }
