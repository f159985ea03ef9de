// A stand-in for the script compiler, for the tests of the compiler link.
// It does what the plan file named by COMPILER_STANDIN_PLAN says, one
// "key value" a line:
//   ready 0|1      set the ready word (0: exit without it)
//   result N       the result byte
//   records N      the record count
//   size N         the size of the record block
//   folder TEXT    the folder left at 0x84 ("-" fills the field without a
//                  terminator)
//   block2 PATH    bytes copied into the record block
//   seen PATH      writes what it found: its argument, the word at 0x80, the
//                  folder at 0x84 and the size of the record block
// Block names end with COMPILER_STANDIN_SUFFIX. It dies with its parent.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

uint8_t* Map(const std::string& name, size_t* size) {
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        map = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (map == MAP_FAILED) return nullptr;
    *size = size_t(st.st_size);
    return static_cast<uint8_t*>(map);
}

void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 9;
    std::map<std::string, std::string> plan;
    const char* planPath = std::getenv("COMPILER_STANDIN_PLAN");
    std::ifstream in(planPath ? planPath : "");
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) plan[line.substr(0, space)] = line.substr(space + 1);
    }
    const char* suffix = std::getenv("COMPILER_STANDIN_SUFFIX");
    const std::string tail = suffix ? suffix : "";
    size_t headSize = 0;
    uint8_t* head = Map("/TALVEKCompilerFileMapObject" + tail, &headSize);
    if (!head || headSize < 512) return 2;
    std::string seen = std::string(argc > 1 ? argv[1] : "") + "\n";
    uint32_t version = 0;
    std::memcpy(&version, head + 0x80, 4);
    seen += std::to_string(version) + "\n" + std::string(reinterpret_cast<char*>(head + 0x84), strnlen(reinterpret_cast<char*>(head + 0x84), 380)) + "\n";
    auto get = [&](const char* key) { return plan.count(key) ? plan[key] : std::string(); };
    auto number = [&](const char* key) { return uint32_t(std::strtoul(get(key).c_str(), nullptr, 10)); };
    auto writeSeen = [&] {
        if (!get("seen").empty()) std::ofstream(get("seen")) << seen;
    };
    if (get("ready") == "0") {
        writeSeen();
        return 0;
    }
    head[0x0C] = uint8_t(number("result"));
    Put32(head + 0x10, number("records"));
    Put32(head + 0x14, number("size"));
    if (get("folder") == "-") {
        std::memset(head + 0x84, 'a', 512 - 0x84);
    } else if (plan.count("folder")) {
        std::memcpy(head + 0x84, get("folder").c_str(), get("folder").size() + 1);
    }
    __atomic_store_n(reinterpret_cast<uint32_t*>(head), 1u, __ATOMIC_RELEASE);
    for (int i = 0; __atomic_load_n(reinterpret_cast<uint32_t*>(head + 4), __ATOMIC_ACQUIRE) != 1; ++i) {
        if (i > 10000) return 4;
        usleep(1000);
    }
    size_t bodySize = 0;
    uint8_t* body = Map("/TALVEKCompilerFileMapObject2" + tail, &bodySize);
    if (!body) return 5;
    seen += std::to_string(bodySize) + "\n";
    std::ifstream data(get("block2"), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(data)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) std::memcpy(body, bytes.data(), std::min(bytes.size(), bodySize));
    writeSeen();
    return 0;
}
