// Modules and the resource calls over them: FindResourceW, LoadResource, LockResource,
// SizeofResource and LoadStringW.
#include "CaseNames.h"
#include "TestModule.h"

#include <gtest/gtest.h>

using namespace testmodule;

namespace {

// An image that must not load, with a piece of the message that has to say why.
struct BadImage {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *reason;
};

// The case's name in test listings.
std::vector<uint8_t> imageWith(const std::function<void(std::vector<uint8_t> &)> &change) {
    // Starts from a valid image with one resource of 6 data bytes, which take 2 bytes of padding
    // to reach a multiple of 4. `change` then damages it in one place.
    std::vector<uint8_t> bytes = res::write({entry(kRcDataType, 1, {1, 2, 3, 4, 5, 6})});
    change(bytes);
    return bytes;
}

// An entry opens with its data size and then its header size, four bytes each with the lowest
// first. The data size is therefore at byte 32 and the header size at byte 36.
const size_t kSecondEntry = 32; // after the opening empty entry

class LoadModuleRefuses : public testing::TestWithParam<BadImage> {};

TEST_P(LoadModuleRefuses, WhatIsNotAResFile) {
    const std::vector<uint8_t> &bytes = GetParam().bytes;
    std::string why;
    EXPECT_EQ(wince::loadModule(res::keep(bytes), bytes.size(), &why), nullptr);
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
}

// Setting byte 32 to 0x40 claims 64 data bytes where there are 6, and 0xF0 at byte 36 claims a
// header of 240 bytes. A header of 12 bytes has no room for its fields. CutInTheSizes stops one
// byte into the second size. PaddingCut leaves one of the two padding bytes, which is refused
// although leaving out both is accepted.
INSTANTIATE_TEST_SUITE_P(
    Images, LoadModuleRefuses,
    testing::Values(BadImage{"Empty", {}, "empty"}, BadImage{"CutInTheSizes", {0, 0, 0, 0, 0x20}, "cut off"},
                    BadImage{"DataBeyondTheEnd",
                             imageWith([](std::vector<uint8_t> &b) { b[kSecondEntry] = 0x40; }),
                             "more bytes"},
                    BadImage{"HeaderBeyondTheEnd",
                             imageWith([](std::vector<uint8_t> &b) { b[kSecondEntry + 4] = 0xF0; }),
                             "more bytes"},
                    BadImage{"HeaderTooShortForItsFields",
                             imageWith([](std::vector<uint8_t> &b) { b[kSecondEntry + 4] = 12; }), "cut off"},
                    BadImage{"PaddingCut", imageWith([](std::vector<uint8_t> &b) { b.resize(b.size() - 1); }),
                             "padding"}),
    CaseKey());

TEST(LoadModule, SameImageGivesTheSameModuleAndAMissingFinalPaddingIsAccepted) {
    const std::vector<uint8_t> bytes = res::write({entry(kRcDataType, 1, {1, 2, 3, 4, 5, 6})}, false);
    const uint8_t *image = res::keep(bytes);
    HINSTANCE first = wince::loadModule(image, bytes.size());
    ASSERT_NE(first, nullptr);
    // The same pointer and size are given again, and no second module is made for them.
    EXPECT_EQ(wince::loadModule(image, bytes.size()), first);
}

class ResourceCalls : public testing::Test {
protected:
    void SetUp() override {
        // Resources can go by number or by name, and so can their types. `named` has a name under
        // a numbered type, `typed` a number under a named type.
        res::Entry named = entry(kRcDataType, 0, {9, 8, 7});
        named.name = res::Id{0, u"MYDATA"};
        res::Entry typed = entry(0, 3, {5});
        typed.type = res::Id{0, u"CUSTOM"};
        // String block n holds strings (n - 1) * 16 to n * 16 - 1, so these are strings 1 and 16.
        // Block 3 claims three characters for its first string but holds one.
        module = load({entry(kRcDataType, 7, {1, 2, 3, 4, 5}), named, typed,
                       entry(kStringType, 1, stringBlock({{1, u"kept zero"}})),
                       entry(kStringType, 2, stringBlock({{0, u"no zero"}}, false)),
                       entry(kStringType, 3, {3, 0, 'a', 0})}); // a block cut off inside its first string
        // A fatal failure here keeps the test body from running with a null module.
        ASSERT_NE(module, nullptr);
    }
    HINSTANCE module = nullptr;
};

TEST_F(ResourceCalls, FindLoadAndSizeGiveTheResourcesBytes) {
    struct Case {
        LPCWSTR name;
        LPCWSTR type;
        std::vector<uint8_t> data;
    };
    // The names are stored in capitals and asked for in other cases, so matching must ignore case.
    const Case cases[] = {{MAKEINTRESOURCEW(7), RT_RCDATA, {1, 2, 3, 4, 5}},
                          {u"MyData", RT_RCDATA, {9, 8, 7}},
                          {MAKEINTRESOURCEW(3), u"custom", {5}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.size());
        HRSRC found = FindResourceW(module, c.name, c.type);
        ASSERT_NE(found, nullptr);
        // Must hold before the bytes are read, since the comparison below reads this many from the
        // loaded pointer.
        ASSERT_EQ(SizeofResource(module, found), c.data.size());
        HGLOBAL loaded = LoadResource(module, found);
        ASSERT_EQ(LockResource(loaded), loaded);
        const auto *bytes = static_cast<const uint8_t *>(loaded);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.data.size()), c.data);
    }
}

TEST_F(ResourceCalls, FailuresGiveTheirErrorCodes) {
    struct Case {
        const char *what;
        HMODULE module;
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    };
    // A missing type and a missing name within a type that exists give different codes, so the
    // type is settled first.
    const Case cases[] = {
        {"no module", nullptr, MAKEINTRESOURCEW(7), RT_RCDATA, ERROR_INVALID_HANDLE},
        {"not a module", reinterpret_cast<HMODULE>(uintptr_t{0x1230}), MAKEINTRESOURCEW(7), RT_RCDATA,
         ERROR_INVALID_HANDLE},
        {"no such type", module, MAKEINTRESOURCEW(7), RT_DIALOG, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"no such number", module, MAKEINTRESOURCEW(8), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"no such name", module, u"OTHER", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(7), RT_RCDATA);
    // This module has a resource of the same type and number, so the call must notice whose
    // resource the handle is, not just what it is called.
    HMODULE other = load({entry(kRcDataType, 7, {1})});
    EXPECT_EQ(SizeofResource(other, found), 0u) << "a resource of another module";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(LoadResource(other, found), nullptr);
}

TEST_F(ResourceCalls, LoadStringWithoutABufferGivesTheStringInPlace) {
    LPCWSTR text = reinterpret_cast<LPCWSTR>(uintptr_t{0xdeadbeef});
    // A size of 0 asks for a pointer to the stored text, written through the buffer argument;
    // hence the cast of &text. "kept zero" has 9 characters, and with its zero the length is 10.
    EXPECT_EQ(LoadStringW(module, 1, reinterpret_cast<LPWSTR>(&text), 0), 10)
        << "the stored length counts the zero";
    EXPECT_EQ(std::u16string(text), u"kept zero");
    EXPECT_EQ(text[-1], 10) << "the text lies in the resource, after its length";

    EXPECT_EQ(LoadStringW(module, 16, reinterpret_cast<LPWSTR>(&text), 0), 7) << "stored without its zero";
    // The length is given because no zero ends this text; reading on would run into whatever
    // follows.
    EXPECT_EQ(std::u16string(text, 7), u"no zero");
}

TEST_F(ResourceCalls, LoadStringRefusesWhatItCannotGive) {
    struct Case {
        const char *what;
        UINT id;
        int size;
        DWORD error;
    };
    // String 2 is in block 1 but empty. String 200 would be in block 200 / 16 + 1 = 13. String 33
    // is the second entry of block 3, reached only by going past the first, which is cut off.
    const Case cases[] = {
        {"an empty entry", 2, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a block that is not there", 200, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a block cut off", 33, 0, ERROR_RESOURCE_DATA_NOT_FOUND},
        {"a buffer to copy into", 1, 20, ERROR_NOT_SUPPORTED},
    };
    for (const Case &c : cases) {
        LPCWSTR text = reinterpret_cast<LPCWSTR>(uintptr_t{0xdeadbeef});
        SetLastError(0);
        EXPECT_EQ(LoadStringW(module, c.id, reinterpret_cast<LPWSTR>(&text), c.size), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        // The pointer keeps its marker, so a refused call leaves the caller's variable alone.
        EXPECT_EQ(text, reinterpret_cast<LPCWSTR>(uintptr_t{0xdeadbeef})) << c.what << ": nothing written";
    }
}

} // namespace
