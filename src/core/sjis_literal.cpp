/*
 * Converts UTF-8 literals to CP932 on first use and answers later calls from one mutex-guarded
 * cache.
 */
#include "core/sjis_literal.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/text.h"

const char* Sj(const char8_t* utf8) {
    static std::mutex lock;
    // Keyed by address, not content: a reused buffer would get its earlier text back.
    static std::map<const char8_t*, std::unique_ptr<std::string>> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(utf8);
    if (it == cache.end()) {
        auto text = std::make_unique<std::string>(plat::Utf8ToCp932(reinterpret_cast<const char*>(utf8)));
        it = cache.emplace(utf8, std::move(text)).first;
    }
    return it->second->c_str();
}
