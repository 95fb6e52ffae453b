// Arbitrary per-user registry files: reads, a write and a removal. A value
// that Write accepts must read back from a fresh key, and a removed name must
// be gone.
//
// Input: file content, zero byte, name, zero byte, value.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzzinput.h"
#include "settings/registry.h"

namespace {

StrPtr Ptr(const std::string &s) {
    return StrPtr(s.c_str(), static_cast<int>(s.size()));
}

bool ReadBack(const std::string &name, StrBuf &value) {
    std::unique_ptr<RegistryKey> key = RegistryKey::Create(RegistryUser);
    bool found = key->Open() && key->Read(Ptr(name), value);
    key->Close();
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    static const bool isolated = [] {
        setenv("ORVEL_USER_REGISTRY", fuzzinput::PathOf("user.reg").c_str(), 1);
        return true;
    }();
    (void)isolated;
    std::vector<std::string> f = fuzzinput::Fields(data, size, 3);
    const std::string &content = f[0], &name = f[1], &value = f[2];
    fuzzinput::WriteFile(fuzzinput::PathOf("user.reg"), content);

    StrBuf got;
    ReadBack(name, got);

    std::unique_ptr<RegistryKey> key = RegistryKey::Create(RegistryUser);
    if (key->OpenOrCreate()) {
        bool written = key->Write(Ptr(name), Ptr(value));
        key->Close();
        if (written) {
            fuzzinput::Check(ReadBack(name, got) && got == Ptr(value),
                             "a written value reads back");
            key = RegistryKey::Create(RegistryUser);
            if (key->OpenOrCreate()) {
                bool deleted = key->Delete(Ptr(name));
                key->Close();
                if (deleted) fuzzinput::Check(!ReadBack(name, got), "a deleted value is gone");
            }
        }
    }
    return 0;
}
