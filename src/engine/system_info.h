// Facts about the host that start-up records, the one-time tables, and the
// small services start-up and shutdown call.
#pragma once
#include <cstdint>

// The code of the operating system; a host that is not one of the old
// systems counts as newer than every listed one.
int GetOsCode();
void QuerySystemInfo();
// 0 with the version, or a negative result when it cannot be found.
int GetDirectXVersion(int& major, int& minor, char& letter);
void InitEngineTables();
void ResetEngineTablesGuardForTests();
void TestFolderWritable();
void InitTimerResolution();
void EndTimerPeriod();
void WriteEnvironmentReport();
