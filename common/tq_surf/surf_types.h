#pragma once

// Registers every widget class the controller's pages may name with the
// surf factory. The program, the fuzz targets and the tests that build
// whole pages call this one list.
void RegisterAllSurfTypes();
