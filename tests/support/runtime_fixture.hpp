// The runtime fixture of the in-process tests: a fresh KV_ON, every routine
// registered, and an error hook that records errors instead of ending the
// process; and the guards that put back a routine or the work areas a test
// replaced, since KVLIB installs them only once per process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/kvlib.hpp"

namespace kv::core::testing {

// Runs a script as kvrun would, in a frame named MAIN.
inline void run(std::string_view script) {
    ProgramRef p = parse_script(script);
    ASSERT_TRUE(p) << script;
    run_script(*p, "MAIN");
}

// Puts the routine `name` back as it was when the guard was made (a C++
// routine, a script's, or none), when the guard goes.
class KeepsRoutine {
  public:
    explicit KeepsRoutine(std::string name) : name_(std::move(name)) {
        if (const Routine* r = find_routine(name_)) {
            native_ = r->native;
            callable_ = r->callable;
        }
    }
    ~KeepsRoutine() {
        if (native_)
            register_routine(name_, native_);
        else if (callable_.is_callable())
            register_routine(name_, callable_);
        else
            register_routine(name_, NativeRoutine());
    }
    KeepsRoutine(const KeepsRoutine&) = delete;
    KeepsRoutine& operator=(const KeepsRoutine&) = delete;

  private:
    std::string name_;
    NativeRoutine native_;
    Value callable_;
};

// Puts the work areas back as they were when the guard was made.
class KeepsWorkAreas {
  public:
    KeepsWorkAreas() : saved_(work_areas()) {}
    ~KeepsWorkAreas() { set_work_areas(saved_); }
    KeepsWorkAreas(const KeepsWorkAreas&) = delete;
    KeepsWorkAreas& operator=(const KeepsWorkAreas&) = delete;

  private:
    WorkAreas saved_;
};

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kv::install_routines();
        errors.clear();
        set_error_hook([this](const ErrorRecord& e) {
            errors.push_back(e);
            Value quiet;
            return quiet_error_result(e, quiet) ? quiet : Value();
        });
        kv_on();
    }
    void TearDown() override { set_error_hook(nullptr); }

    std::vector<ErrorRecord> errors;
};

}  // namespace kv::core::testing
