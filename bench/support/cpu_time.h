// Processor time, the measure the benchmarks compare: of this process, and of
// a reference program run to its end.
#pragma once

#include <string>
#include <vector>

namespace benchsupport {

// User and system seconds this process has used so far.
double ProcessCpuSeconds();

// Runs a program (looked up on PATH) to its end; its processor time, or -1
// when it did not run or failed.
double RunForCpu(const std::vector<std::string>& arguments);

}  // namespace benchsupport
