// The process-wide error hook and its minimal default.
#include "kvlib/core/errors.hpp"

#include <cstdio>
#include <cstdlib>

#include "kvlib/core/ending.hpp"
#include "kvlib/core/subcodes.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

Value minimal_hook(const ErrorRecord& e) {
    Value result;
    if (quiet_error_result(e, result)) return result;
    std::fflush(stdout);
    const std::string message = visible_text(error_message(e));
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    end_program(1);
    std::exit(1);  // a test's exit that returned
}

// Built at the first call, so an error raised during another file's static initialisation already
// finds the minimal hook in place.
ErrorHook& hook() {
    static ErrorHook h = minimal_hook;
    return h;
}

// The innermost live context of this thread. Each context links to the next one outward through
// outer_, so the list needs no allocation.
thread_local ErrorContext* t_context = nullptr;

}  // namespace

void set_error_hook(ErrorHook h) {
    hook() = h ? std::move(h) : ErrorHook(minimal_hook);
}

// The text is kept as a view and the object becomes the head of the list, so contexts must be
// destroyed in the reverse order of their creation.
ErrorContext::ErrorContext(std::string_view what) : what_(what), outer_(t_context) {
    t_context = this;
}

ErrorContext::~ErrorContext() {
    t_context = outer_;
}

Value raise(const ErrorRecord& e) {
    // Copy the hook: a hook may replace itself while it runs.
    ErrorHook h = hook();
    if (!t_context) return h(e);
    ErrorRecord with_context = e;
    Value ignored;
    // Settled once for the whole walk: a division by zero still gets its context text but leaves
    // every raised_ count alone.
    const bool quiet = quiet_error_result(e, ignored);
    for (ErrorContext* c = t_context; c; c = c->outer_) {
        if (!quiet) ++c->raised_;
        // Inner text comes first: a context "B" opened inside "A" gives "B, in A". Text already in
        // the record stays in front.
        if (!with_context.context.empty()) with_context.context += ", in ";
        with_context.context += c->what_;
    }
    return h(with_context);
}

Value raise_error(int gencode, int subcode, std::string description, std::string operation,
                  std::string subsystem) {
    ErrorRecord e;
    e.gencode = gencode;
    e.subcode = subcode;
    e.description = std::move(description);
    e.operation = std::move(operation);
    e.subsystem = std::move(subsystem);
    // The right side names the namespace although the parameter has the same name, since lookup of
    // a name before :: ignores variables.
    e.candefault = gencode == gencode::ZeroDivisor;
    return raise(e);
}

Value too_large_error(std::string operation) {
    const std::size_t bound = max_built_size();
    const std::string size = bound >= (1u << 20) ? std::to_string(bound >> 20) + " MiB"
                                                 : std::to_string(bound >> 10) + " KiB";
    return raise_error(gencode::Memory, subcode::TooLarge, "Result too large",
                       operation + " would be longer than " + size);
}

Value out_of_memory_error(std::string_view operation) {
    return raise_error(gencode::Memory, subcode::OutOfMemory, "Not enough memory",
                       std::string(operation));
}

std::string error_message(const ErrorRecord& e) {
    std::string m = e.severity > 1 ? "Error " : "Warning ";
    m += e.subsystem.empty() ? "???" : e.subsystem;
    // Tests presence, not value, so a subcode of 0 prints "/0".
    m += e.subcode ? "/" + std::to_string(*e.subcode) : "/???";
    if (!e.description.empty()) m += "  " + e.description;
    if (!e.filename.empty())
        m += ": " + e.filename;
    else if (!e.operation.empty())
        m += ": " + e.operation;
    if (!e.context.empty()) m += ", in " + e.context;
    return m;
}

bool quiet_error_result(const ErrorRecord& e, Value& result) {
    if (e.gencode == gencode::ZeroDivisor) {
        result = Value::integer(0);
        return true;
    }
    if (e.gencode == gencode::Open && e.oscode == kSharingViolation && e.candefault) {
        result = Value::logical(false);
        return true;
    }
    if (e.gencode == gencode::AppendLock && e.candefault) {
        result = Value::logical(false);
        return true;
    }
    return false;
}

}  // namespace kv::core
