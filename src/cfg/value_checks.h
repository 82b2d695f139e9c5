// The chip's electrical rules applied to the CFG values.
#pragma once

// 1 = go on, 0 = the operator cancelled.
int CheckCfgValues();
