// Metadata XML from a dump: entity expansion, deep nesting, broken encodings.
// The identity read from any file is a record that can be written as JSON;
// the load check's reader of the same file gives parts that each follow
// their enclosing part.
#include <string>

#include "engine/audit/enrich.hpp"
#include "engine/audit/load_objects.hpp"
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
    const ObjectXml object = read_object_xml(file);
    for (std::size_t i = 0; i < object.parts.size(); ++i) {
        const XmlPart& part = object.parts[i];
        check(part.parent < static_cast<int>(i), "a part follows its enclosing part");
        check(utf8_valid(part.name) && utf8_valid(part.uuid), "names are text");
        if (object.read) check(part.line_begin <= part.line_end, "a part ends after it begins");
    }
    return 0;
}
