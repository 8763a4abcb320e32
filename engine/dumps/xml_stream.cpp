/*
 * Opens XML files, sets up expat parsers and pushes file chunks or a whole text through them. A
 * caller makes the parser with its own handlers, then hands it to stream_xml or parse_xml_text;
 * both go through feed, which turns expat's status into an XmlStreamEnd. Ordinary read failures
 * become an empty pointer or the Unreadable kind, while FileLimitError passes through to the
 * caller.
 */
#include "engine/dumps/xml_stream.hpp"

#include <vector>

namespace korvane {

std::unique_ptr<platform::BoundedFile> open_xml_file(const std::filesystem::path& file) {
    try {
        return std::make_unique<platform::BoundedFile>(file, kXmlReadLimit);
    } catch (const FileLimitError&) {
        // This handler stands first so that a limit error reaches the caller and does not end as
        // an empty pointer below.
        throw;
    } catch (const KorvaneError&) {
        return nullptr;
    }
}

XmlParserOwner make_xml_parser(void* user_data, XML_StartElementHandler start,
                               XML_EndElementHandler end, XML_CharacterDataHandler text) {
    XmlParserOwner owner(XML_ParserCreateNS(nullptr, kXmlNsSeparator), &XML_ParserFree);
    // Expat's setters need a real parser, so an empty owner goes back before they are called.
    if (!owner) return owner;
    XML_SetUserData(owner.get(), user_data);
    XML_SetElementHandler(owner.get(), start, end);
    XML_SetCharacterDataHandler(owner.get(), text);
    return owner;
}

namespace {

// Feeds one chunk; false (with `result` filled in) when parsing ended early.
bool feed(XML_Parser parser, const char* bytes, std::size_t size, bool last, XmlStreamEnd& result) {
    // Expat takes the length as an int, so a single piece must not be longer than an int can hold.
    if (XML_Parse(parser, bytes, static_cast<int>(size), last ? 1 : 0) != XML_STATUS_ERROR)
        return true;
    const XML_Error code = XML_GetErrorCode(parser);
    // Expat reports this code when a handler has stopped the parser, so it is a wanted end and not
    // an error in the XML.
    if (code == XML_ERROR_ABORTED) {
        result.kind = XmlStreamEnd::Kind::Stopped;
    } else {
        result.kind = XmlStreamEnd::Kind::Malformed;
        result.expat_error = XML_ErrorString(code);
        result.line = static_cast<long long>(XML_GetCurrentLineNumber(parser));
        result.column = static_cast<long long>(XML_GetCurrentColumnNumber(parser));
    }
    return false;
}

}  // namespace

XmlStreamEnd stream_xml(XML_Parser parser, platform::BoundedFile& in, std::size_t chunk,
                        const std::function<bool()>& enough) {
    XmlStreamEnd result;
    std::vector<char> buffer(chunk);
    for (;;) {
        std::size_t got = 0;
        try {
            got = in.read(buffer.data(), buffer.size());
        } catch (const FileLimitError&) {
            throw;
        } catch (const KorvaneError&) {
            result.kind = XmlStreamEnd::Kind::Unreadable;
            return result;
        }
        // An empty read marks the end of the file. It is still fed, with the last flag set,
        // because only then can expat report an element left open, as in a file that holds just
        // "<a>".
        const bool last = got == 0;
        if (!feed(parser, buffer.data(), got, last, result)) return result;
        if (last) return result;
        // Asked only after a whole chunk has been parsed, so handlers may have seen more than the
        // caller needed.
        if (enough && enough()) {
            result.kind = XmlStreamEnd::Kind::Stopped;
            return result;
        }
    }
}

XmlStreamEnd parse_xml_text(XML_Parser parser, std::string_view text) {
    XmlStreamEnd result;
    // The return value can be ignored: `result` starts as Finished and feed changes it only on
    // failure.
    feed(parser, text.data(), text.size(), true, result);
    return result;
}

}  // namespace korvane
