// Runs a program with arguments and collects its exit status and output.
#pragma once

#include <string>
#include <vector>

namespace movra::testing_tools {

struct ToolRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args);

// A fresh empty directory under the system's temporary directory.
std::string MakeTempDir();
void RemoveTree(const std::string& path);

// A fresh directory for one test, removed with its contents at the end.
class TempDir {
public:
    TempDir() : path(MakeTempDir()) {}
    ~TempDir() { RemoveTree(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    const std::string path;
};

// The whole file; empty when it does not open.
std::string Slurp(const std::string& path);

}  // namespace movra::testing_tools
