#pragma once
// Test base that lets a test fill the global atomic tables and restores them
// afterwards.
#include <gtest/gtest.h>

#include "atomic_data/databases.hpp"

class SavedTables : public ::testing::Test {
protected:
    void TearDown() override {
        corvane::LINES = saved_lines_;
        corvane::LEVELS = saved_levels_;
        corvane::IONIZATION_ENERGIES = saved_ie_;
    }

private:
    corvane::LineTable saved_lines_ = corvane::LINES;
    corvane::LevelTable saved_levels_ = corvane::LEVELS;
    corvane::IonizationTable saved_ie_ = corvane::IONIZATION_ENERGIES;
};
