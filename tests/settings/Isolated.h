#pragma once

#include <QString>

#include <functional>

// Runs `body` in a fresh copy of the test binary (a re-executed process that sees the
// environment as it is now), for behaviour fixed once per process: static initialisers, the first
// theme application, the session bus. `body` returns an empty text on success, else what failed.
// Use only inside EXPECT_ISOLATED.
[[noreturn]] void exitWith(const std::function<QString()>& body);

#define EXPECT_ISOLATED(...)                                                                  \
    do {                                                                                       \
        ::testing::GTEST_FLAG(death_test_style) = "threadsafe";                                \
        EXPECT_EXIT(exitWith(__VA_ARGS__), ::testing::ExitedWithCode(0), "");                         \
    } while (false)
