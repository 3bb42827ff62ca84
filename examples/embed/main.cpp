// A C++ program on the installed KVLIB: a native routine that a server's
// slot calls pass after pass through the firing loop until the slot shuts
// the server down, then an expression's value and a runtime error caught.
#include <cstdio>
#include <kvlib/kvlib.hpp>

int main() {
    kv::Runtime runtime;

    // TICK(n): the C++ side of the slot, counting its calls.
    int ticks = 0;
    runtime.define("TICK", [&ticks](kv::Args args) {
        ++ticks;
        std::printf("tick %d of %lld\n", ticks, static_cast<long long>(args[0].as_integer()));
        return kv::Value::logical(ticks == args[0].as_integer());
    });

    // One server, one circuit with one branch of one slot (code definition
    // mode, KV_FLAG3 2); the slot's resistance calls TICK and shuts the
    // server down on the third pass.
    runtime.run_script(R"kv(
        KV_ON()
        KV_NEWSERVER("Embedded", "Slave", "000")
        KV_FLAG3 := 2
        KV_NEWCIRCUIT("Main")
        KV_MSWITCH("ON")
        KV_NEWBRANCH("Work")
        KV_BSWITCH("ON")
        KV_NRESIS("Tick")
        ROUTINE("TICKER", {|| IIF(TICK(3), KV_SHUTDOWN(), NIL)})
        KV_NEWR("TICKER()", "Circuits\Main\Work\Tick")
        KV_FIREON()
    )kv");
    std::printf("the firing loop ended after %d passes\n", ticks);

    // An expression's value, through the routine defined above.
    runtime.define("TWICE",
                   [](kv::Args args) { return kv::Value::integer(args[0].as_integer() * 2); });
    const kv::Value value = runtime.eval("TWICE(21)");
    std::printf("TWICE(21) = %s\n", kv::show(value).c_str());

    // A runtime error comes back as kv::Error, and the runtime goes on.
    try {
        runtime.eval("NOSUCH(1)");
        std::printf("no error\n");
        return 1;
    } catch (const kv::Error& e) {
        std::printf("caught %s/%d (gencode %d): %s\n", e.subsystem().c_str(), e.subcode(),
                    e.gencode(), e.description().c_str());
    }
    std::printf("after the error: %s\n", kv::show(runtime.eval("TWICE(4)")).c_str());
    std::printf("KVLIB %s\n", kv::version());
    return ticks == 3 ? 0 : 1;
}
