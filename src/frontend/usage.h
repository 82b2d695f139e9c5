#pragma once

void PrintUsage();
void PrintDebugUsage();
