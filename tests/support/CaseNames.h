// How a table of cases names its rows: each test case's name and what a failed check prints is the
// row's `key` (or, in the tables that call it so, its `name`).
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

template <typename Case>
concept KeyedCase = requires(const Case &c) {
    std::string(c.key);
};
template <typename Case>
concept NamedCase = !KeyedCase<Case> && requires(const Case &c) {
    std::string(c.name);
};

// The name generator of INSTANTIATE_TEST_SUITE_P.
struct CaseKey {
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case> &info) const {
        if constexpr (KeyedCase<Case>)
            return std::string(info.param.key);
        else
            return std::string(info.param.name);
    }
};

// GoogleTest finds a printer by argument-dependent lookup, and the case tables live in their test
// file's unnamed namespace: these printers are declared into that same namespace.
namespace {

template <KeyedCase Case> void PrintTo(const Case &c, std::ostream *out) {
    *out << c.key;
}
template <NamedCase Case> void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

} // namespace
