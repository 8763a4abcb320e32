// Metadata XML from a dump: entity expansion, deep nesting, broken encodings.
// The identity read from any file is a record that can be written as JSON.
#include <string>

#include "engine/audit/enrich.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record.hpp"
#include "engine/core/text.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace korvane;
using korvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = korvane::fuzz::scratch_dir() / "Object.xml";
    korvane::fuzz::write_bytes(file, std::string_view(reinterpret_cast<const char*>(data), size));
    const Record identity = xml_identity(file);
    for (const char* key : {"name", "uuid"}) {
        const Record& value = identity[key];
        check(value.is_null() || (value.is_string() && utf8_valid(value.get<std::string>())),
              std::string(key) + " is null or text");
    }
    dump_json(identity);
    return 0;
}
