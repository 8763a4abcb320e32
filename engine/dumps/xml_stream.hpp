#pragma once
// Streaming a dump's XML file through expat: one namespace-aware parser set-up
// and one read loop for every reader, each with its own handlers and its own
// words for a failure.
#include <expat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/platform_read.hpp"

namespace korvane {

// Element names arrive as "namespace<separator>local name".
inline constexpr XML_Char kXmlNsSeparator = '\x1F';

using XmlParserOwner = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

// A namespace-aware parser whose handlers receive `user_data`; empty when
// there was no memory for it.
XmlParserOwner make_xml_parser(void* user_data, XML_StartElementHandler start,
                               XML_EndElementHandler end, XML_CharacterDataHandler text);

// A dump's XML file opened for streaming within the XML limit; empty when it
// cannot be opened. A file that is not regular or is over the limit throws
// FileLimitError, which ends the run.
std::unique_ptr<platform::BoundedFile> open_xml_file(const std::filesystem::path& file);

// How a stream ended.
struct XmlStreamEnd {
    enum class Kind {
        Finished,    // the whole file was parsed
        Stopped,     // a handler stopped the parser or `enough` said so
        Unreadable,  // reading the file failed
        Malformed,   // expat found an error
    };
    Kind kind = Kind::Finished;
    std::string expat_error;  // Malformed: expat's own text
    long long line = 0;       // Malformed: where expat stopped
    long long column = 0;
};

// Feeds `in` to `parser` in chunks of `chunk` bytes until the file ends, a
// handler stops the parser, or `enough` (when given) says true after a chunk.
// A file over its limit still throws FileLimitError.
XmlStreamEnd stream_xml(XML_Parser parser, platform::BoundedFile& in, std::size_t chunk,
                        const std::function<bool()>& enough = {});

// Parses a whole text held in memory.
XmlStreamEnd parse_xml_text(XML_Parser parser, std::string_view text);

}  // namespace korvane
