#pragma once
// Deterministic inputs for the benchmarks. Each generator lives in its own file under bench/support/.
