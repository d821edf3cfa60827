// The standard boot program that a repaired master boot record receives (440 bytes).
#pragma once
#include "kernel/core/ByteReader.h"

// Empty when this build carries no assembled boot programs.
ByteView StandardMbrProgram();
