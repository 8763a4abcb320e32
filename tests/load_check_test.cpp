// The load check: the reader of object XML files, the meaning of types, the
// table of adopted objects and parts against small hand-written dumps, the
// examples, the repair items and the console lines, and one whole console run
// with every report.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "engine/audit/audit.hpp"
#include "engine/audit/load_check.hpp"
#include "engine/audit/load_objects.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/paths.hpp"
#include "engine/repair/load_items.hpp"
#include "engine/review/item_texts.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHead =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<MetaDataObject xmlns=\"http://v8.1c.ru/8.3/MDClasses\" "
    "xmlns:v8=\"http://v8.1c.ru/8.1/data/core\" "
    "xmlns:cfg=\"http://v8.1c.ru/8.1/data/enterprise/current-config\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" version=\"2.20\">\n";

// ---- small dumps written from a description --------------------------------

struct Part {
    // Becomes the XML element name as it stands, except "Form", which gets a plain name entry in
    // its owner and a file of its own.
    std::string kind;  // "Attribute", "TabularSection", "Form"
    std::string uuid;
    std::string name;
    std::string type;  // inner XML of <Type>, "" for none
    bool adopted = false;
    // UUID of the typical part that this one adopts; when empty, the ExtendedConfigurationObject
    // element is left out altogether.
    std::string extended;
    // Written as a nested ChildObjects block, to any depth. A Form's children are not written.
    std::vector<Part> children;
};

// One catalog and the files it leads to: Catalogs/<name>.xml plus one file for each Form part. The
// name still picks the file's path when raw is set.
struct Object {
    std::string uuid;
    std::string name;
    bool adopted = false;
    std::string extended;
    std::vector<Part> parts;
    std::string raw;  // when set, the object file's whole text
};

using Dump = std::vector<Object>;

// Builds the Properties block shared by catalogs, parts and form files. Names and types go in
// unescaped, so a type can carry markup, but a name must not hold XML special characters. Each
// optional element takes one line, which moves the lines of everything after it.
std::string properties(const std::string& indent, const std::string& name, bool adopted,
                       const std::string& extended, const std::string& type) {
    std::string out = indent + "<Properties>\n";
    if (adopted) out += indent + "\t<ObjectBelonging>Adopted</ObjectBelonging>\n";
    out += indent + "\t<Name>" + name + "</Name>\n";
    out += indent + "\t<Comment/>\n";
    if (!extended.empty())
        out += indent + "\t<ExtendedConfigurationObject>" + extended +
               "</ExtendedConfigurationObject>\n";
    if (!type.empty()) out += indent + "\t<Type>" + type + "</Type>\n";
    out += indent + "</Properties>\n";
    return out;
}

// Calls itself for children, two tabs deeper each time. A Form returns early: the owner's file
// holds just its name, so its UUID, adoption mark and extended UUID have to be read from the
// form's own file, which write_dump produces.
std::string part_xml(const Part& p, const std::string& indent) {
    if (p.kind == "Form") return indent + "<Form>" + p.name + "</Form>\n";
    std::string out = indent + "<" + p.kind + " uuid=\"" + p.uuid + "\">\n";
    out += properties(indent + "\t", p.name, p.adopted, p.extended, p.type);
    if (!p.children.empty()) {
        out += indent + "\t<ChildObjects>\n";
        for (const Part& c : p.children)
            out += part_xml(c, indent + "\t\t");
        out += indent + "\t</ChildObjects>\n";
    }
    return out + indent + "</" + p.kind + ">\n";
}

// Puts a described dump on disk. A catalog's file is named after the catalog, so renaming an
// Object in a test changes both the Name element and the path, while the UUID stays.
void write_dump(const fs::path& root, const Dump& dump) {
    // Needed even for an empty dump: cases that clear a side still walk its folder in xml_index,
    // and the directory iterator throws when the root does not exist.
    fs::create_directories(root / "Catalogs");
    for (const Object& o : dump) {
        // A raw text replaces only the catalog's own file. The loop over forms below still runs,
        // so a catalog with a broken file keeps its form files.
        std::string text = o.raw;
        if (text.empty()) {
            text = std::string(kHead) + "\t<Catalog uuid=\"" + o.uuid + "\">\n" +
                   properties("\t\t", o.name, o.adopted, o.extended, "");
            text += "\t\t<ChildObjects>\n";
            for (const Part& p : o.parts)
                text += part_xml(p, "\t\t\t");
            text += "\t\t</ChildObjects>\n\t</Catalog>\n</MetaDataObject>\n";
        }
        testing::write_file_bytes(root / "Catalogs" / (o.name + ".xml"), text);
        for (const Part& p : o.parts) {
            // Attributes and tabular sections are already inside the catalog's text; only forms
            // need a separate file, at Catalogs/<object>/Forms/<form>.xml.
            if (p.kind != "Form") continue;
            const std::string form = std::string(kHead) + "\t<Form uuid=\"" + p.uuid + "\">\n" +
                                     properties("\t\t", p.name, p.adopted, p.extended, "") +
                                     "\t</Form>\n</MetaDataObject>\n";
            testing::write_file_bytes(root / "Catalogs" / o.name / "Forms" / (p.name + ".xml"),
                                      form);
        }
    }
}

// The XML index of a folder, as the path index keys it.
PathIndex xml_index(const fs::path& root) {
    // Keys are lower-cased paths relative to the root, while the values keep the path's real
    // spelling. The extension is lower-cased too before the comparison, so ".XML" also counts.
    PathIndex index;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || to_lower(path_text(entry.path().extension())) != ".xml")
            continue;
        index.put(to_lower(relative_below(root, entry.path())), path_text(entry.path()));
    }
    return index;
}

// Runs the check on three folders, extension first, then BEFORE and AFTER. The indexes are passed
// by address, so they are named locals that live until the call returns.
Record check_dumps(const fs::path& ext, const fs::path& before, const fs::path& after) {
    const PathIndex e = xml_index(ext), b = xml_index(before), a = xml_index(after);
    return check_adopted_objects({ext, &e}, {before, &b}, {after, &a});
}

// The two types differ in primitive and in qualifiers, so swapping one for the other is a plain
// type change. They use the v8 and xs prefixes and must therefore stand inside a text that starts
// with kHead.
constexpr const char* kDecimal =
    "<v8:Type>xs:decimal</v8:Type><v8:NumberQualifiers><v8:Digits>15</v8:Digits>"
    "<v8:FractionDigits>3</v8:FractionDigits></v8:NumberQualifiers>";
constexpr const char* kString =
    "<v8:Type>xs:string</v8:Type><v8:StringQualifiers><v8:Length>50</v8:Length>"
    "</v8:StringQualifiers>";

// The typical catalog Товары: an attribute, a tabular section with an
// attribute, a form.
Object typical_goods() {
    // The order of parts matters, since the table's cases reach them by index: 0 is the attribute
    // Цена, 1 the tabular section Состав with its single child, 2 the form.
    Object o{"11111111-0000-0000-0000-000000000001", "Товары", false, "", {}, ""};
    o.parts.push_back(
        {"Attribute", "11111111-0000-0000-0000-0000000000a1", "Цена", kDecimal, false, "", {}});
    Part section{
        "TabularSection", "11111111-0000-0000-0000-0000000000b1", "Состав", "", false, "", {}};
    section.children.push_back({"Attribute",
                                "11111111-0000-0000-0000-0000000000b2",
                                "Количество",
                                kDecimal,
                                false,
                                "",
                                {}});
    o.parts.push_back(section);
    o.parts.push_back(
        {"Form", "11111111-0000-0000-0000-0000000000f1", "ФормаЭлемента", "", false, "", {}});
    return o;
}

// The extension's adopted copy of it, with the UUIDs of the typical parts.
Object adopted_goods() {
    // Own UUIDs begin with 22222222 and the extended ones with 11111111, matching typical_goods
    // part by part. Names and types agree as well, so the untouched pair gives no findings and a
    // case's single edit accounts for what is reported.
    Object o{"22222222-0000-0000-0000-000000000001", "Товары", true,
             "11111111-0000-0000-0000-000000000001", {},       ""};
    o.parts.push_back({"Attribute",
                       "22222222-0000-0000-0000-0000000000a1",
                       "Цена",
                       kDecimal,
                       true,
                       "11111111-0000-0000-0000-0000000000a1",
                       {}});
    Part section{"TabularSection",
                 "22222222-0000-0000-0000-0000000000b1",
                 "Состав",
                 "",
                 true,
                 "11111111-0000-0000-0000-0000000000b1",
                 {}};
    section.children.push_back({"Attribute",
                                "22222222-0000-0000-0000-0000000000b2",
                                "Количество",
                                kDecimal,
                                true,
                                "11111111-0000-0000-0000-0000000000b2",
                                {}});
    // Here the form ends up at index 3, not 2 as in the typical catalog, because the extension's
    // own attribute stands before it.
    o.parts.push_back(section);
    // The extension's own attribute is not checked.
    o.parts.push_back({"Attribute",
                       "22222222-0000-0000-0000-0000000000c1",
                       "Расш_Метка",
                       kString,
                       false,
                       "",
                       {}});
    o.parts.push_back({"Form",
                       "22222222-0000-0000-0000-0000000000f1",
                       "ФормаЭлемента",
                       "",
                       true,
                       "11111111-0000-0000-0000-0000000000f1",
                       {}});
    return o;
}

// Drops the extended UUIDs, as an older dump writes them.
void without_extended(Object& o) {
    o.extended.clear();
    // A lambda held in a std::function can call itself by name, which is needed to reach the
    // attributes inside tabular sections as well as the top-level parts.
    std::function<void(std::vector<Part>&)> clear = [&](std::vector<Part>& parts) {
        for (Part& p : parts) {
            p.extended.clear();
            clear(p.children);
        }
    };
    clear(o.parts);
}

// Looks at the top level only and does nothing when the name is absent. The parts behind the
// erased one move down: once Цена is gone, Состав is at index 0.
void erase_part(std::vector<Part>& parts, const std::string& name) {
    parts.erase(
        std::remove_if(parts.begin(), parts.end(), [&](const Part& p) { return p.name == name; }),
        parts.end());
}

// "CODE SEVERITY part [before]" of each finding, in order.
std::vector<std::string> outline(const Record& findings) {
    // The part is empty for a finding about the whole object, which leaves a trailing space, as in
    // "ADOPTED_OBJECT_RENAMED CRITICAL ". Expected strings must keep that space. The object's name
    // is not in the outline.
    std::vector<std::string> out;
    for (const Record& f : findings)
        out.push_back(rec::text(f, "code") + " " + rec::text(f, "severity") + " " +
                      rec::text(f, "part") + (rec::is_true(f, "already_before") ? " [до]" : ""));
    return out;
}

// Every case starts from the same matching trio of dumps, applies one change and compares the
// complete outline, so an extra finding, a lost one or another order fails it.
TEST(LoadCheck, TableOfAdoptedObjectsAndParts) {
    struct Case {
        const char* name;
        // Edits the descriptions in memory, before anything is written to disk; the parameters are
        // in the order extension, BEFORE, AFTER.
        std::function<void(Dump& ext, Dump& before, Dump& after)> change;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](Dump&, Dump&, Dump&) {}, {}},
        {"catalog renamed, same UUID",
         [](Dump&, Dump&, Dump& after) { after[0].name = "ТоварыИУслуги"; },
         {"ADOPTED_OBJECT_RENAMED CRITICAL "}},
        {"catalog replaced: same name, another UUID; its parts are not looked into",
         [](Dump&, Dump&, Dump& after) {
             after[0].uuid = "33333333-0000-0000-0000-000000000001";
             // This attribute keeps its UUID, so it would count as renamed if the check went on
             // into the parts of a replaced catalog. The single expected finding shows that it
             // stops at the object.
             after[0].parts[0].name = "ДругаяЦена";
         },
         {"ADOPTED_OBJECT_REPLACED HIGH "}},
        {"catalog removed",
         [](Dump&, Dump&, Dump& after) { after.clear(); },
         {"ADOPTED_OBJECT_MISSING CRITICAL "}},
        {"catalog in neither dump: left to the adopted-objects notice",
         [](Dump&, Dump& before, Dump& after) {
             // Compare with the attribute missing from both dumps further down: that one is
             // reported as INFO, whereas a whole catalog missing from both gives no finding here.
             before.clear();
             after.clear();
         },
         {}},
        {"adopted attribute removed",
         [](Dump&, Dump&, Dump& after) { erase_part(after[0].parts, "Цена"); },
         {"ADOPTED_OBJECT_MISSING CRITICAL Реквизит.Цена"}},
        {"adopted attribute renamed, same UUID",
         [](Dump&, Dump&, Dump& after) { after[0].parts[0].name = "ЦенаПродажи"; },
         {"ADOPTED_OBJECT_RENAMED CRITICAL Реквизит.Цена"}},
        {"tabular section attribute type changed",
         [](Dump&, Dump&, Dump& after) { after[0].parts[1].children[0].type = kString; },
         {"ADOPTED_ATTRIBUTE_TYPE_CHANGED HIGH ТабличнаяЧасть.Состав.Реквизит.Количество"}},
        {"tabular section removed: its attributes are not reported again",
         [](Dump&, Dump&, Dump& after) { erase_part(after[0].parts, "Состав"); },
         {"ADOPTED_OBJECT_MISSING CRITICAL ТабличнаяЧасть.Состав"}},
        {"adopted form removed",
         [](Dump&, Dump&, Dump& after) { erase_part(after[0].parts, "ФормаЭлемента"); },
         {"ADOPTED_OBJECT_MISSING CRITICAL Форма.ФормаЭлемента"}},
        {"adopted form renamed, same UUID in its own file",
         [](Dump&, Dump&, Dump& after) { after[0].parts[2].name = "ФормаТовара"; },
         {"ADOPTED_OBJECT_RENAMED CRITICAL Форма.ФормаЭлемента"}},
        {"a form of the same name with another UUID",
         [](Dump&, Dump&, Dump& after) {
             // The catalog's file is the same as before, as it lists the form by name only. The
             // difference is visible solely in Forms/ФормаЭлемента.xml, so this case fails if the
             // check stops reading form files.
             after[0].parts[2].uuid = "33333333-0000-0000-0000-0000000000f1";
         },
         {"ADOPTED_OBJECT_REPLACED HIGH Форма.ФормаЭлемента"}},
        {"an older dump without ExtendedConfigurationObject is matched by name",
         [](Dump& ext, Dump& before, Dump& after) {
             without_extended(ext[0]);
             // Both typical sides get a UUID that appears nowhere in the extension. With no
             // extended UUID to follow, the equal name has to be enough for a match.
             before[0].uuid = "44444444-0000-0000-0000-000000000001";
             after[0].uuid = "44444444-0000-0000-0000-000000000001";
         },
         {}},
        {"an older dump: an attribute removed is found by name",
         [](Dump& ext, Dump&, Dump& after) {
             without_extended(ext[0]);
             erase_part(after[0].parts, "Цена");
         },
         {"ADOPTED_OBJECT_MISSING CRITICAL Реквизит.Цена"}},
        {"a mismatch BEFORE already had is INFO",
         [](Dump&, Dump& before, Dump& after) {
             // Erased on both sides, the attribute was already missing before the update, so the
             // severity falls from CRITICAL to INFO and the finding carries the already_before
             // mark.
             erase_part(before[0].parts, "Цена");
             erase_part(after[0].parts, "Цена");
         },
         {"ADOPTED_OBJECT_MISSING INFO Реквизит.Цена [до]"}},
        {"a composite type in its short form means the same references",
         [](Dump& ext, Dump& before, Dump& after) {
             // The extension names a whole set of references while the typical dumps list two
             // concrete ones. Both sides get the list, so neither BEFORE nor AFTER may count as a
             // mismatch.
             ext[0].parts[0].type = "<v8:TypeSet>cfg:AnyRef</v8:TypeSet>";
             const char* refs =
                 "<v8:Type>cfg:CatalogRef.Товары</v8:Type><v8:Type>cfg:DocumentRef.Заказ</v8:Type>";
             before[0].parts[0].type = refs;
             after[0].parts[0].type = refs;
         },
         {}},
        {"a short form against a primitive type is a change",
         [](Dump& ext, Dump& before, Dump&) {
             // BEFORE holds a catalog reference, which AnyRef covers, and AFTER keeps the decimal,
             // which it does not. The mismatch is thus new, and the finding is HIGH and not INFO.
             ext[0].parts[0].type = "<v8:TypeSet>cfg:AnyRef</v8:TypeSet>";
             before[0].parts[0].type = "<v8:Type>cfg:CatalogRef.Товары</v8:Type>";
         },
         {"ADOPTED_ATTRIBUTE_TYPE_CHANGED HIGH Реквизит.Цена"}},
        {"a type that BEFORE already had otherwise is INFO",
         [](Dump& ext, Dump&, Dump&) { ext[0].parts[0].type = kString; },
         {"ADOPTED_ATTRIBUTE_TYPE_CHANGED INFO Реквизит.Цена [до]"}},
        {"a malformed object file of the extension is a finding, the rest is checked",
         [](Dump& ext, Dump&, Dump& after) {
             // The Attribute tag is still open when Catalog closes, so the text is not well
             // formed. The name serves to place the file at Catalogs/Валюты.xml, beside the intact
             // Товары.xml.
             Object broken{"", "Валюты", true, "", {}, ""};
             broken.raw = std::string(kHead) +
                          "\t<Catalog uuid=\"1\">\n\t\t<Properties>\n\t\t\t<ObjectBelonging>Adopted"
                          "</ObjectBelonging>\n\t\t\t<Name>Валюты</Name>\n\t\t</Properties>\n"
                          "\t\t<ChildObjects>\n\t\t\t<Attribute>\n\t</Catalog>\n";
             ext.push_back(broken);
             // A well-formed file that describes no object is no finding.
             Object picture{"", "Заставка", false,
                            "", {},         std::string(kHead) + "</MetaDataObject>\n"};
             ext.push_back(picture);
             // A real change in the other catalog shows that the check goes on after an unreadable
             // file.
             erase_part(after[0].parts, "Цена");
         },
         {"LOAD_XML_UNREADABLE REVIEW ", "ADOPTED_OBJECT_MISSING CRITICAL Реквизит.Цена"}},
        {"a malformed BEFORE file: an attribute AFTER dropped stays CRITICAL",
         [](Dump&, Dump& before, Dump& after) {
             // The text breaks off inside a tag, so BEFORE cannot show whether the attribute was
             // already missing. The loss then keeps its full severity and is not lowered to INFO.
             before[0].raw = std::string(kHead) + "<Catalog";
             erase_part(after[0].parts, "Цена");
         },
         {"LOAD_XML_UNREADABLE REVIEW ", "ADOPTED_OBJECT_MISSING CRITICAL Реквизит.Цена"}},
        {"a malformed typical object file is a finding of its own",
         [](Dump&, Dump&, Dump& after) { after[0].raw = std::string(kHead) + "<Catalog"; },
         {"LOAD_XML_UNREADABLE REVIEW "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case because the change edits them in place; shared dumps would
        // carry one case's edits into the next.
        Dump ext{adopted_goods()}, before{typical_goods()}, after{typical_goods()};
        c.change(ext, before, after);
        // A folder for each case as well: a renamed catalog is written under another file name,
        // and in a shared folder the old file would remain and still be indexed.
        testing::TempDir dir;
        write_dump(dir / "ext", ext);
        write_dump(dir / "before", before);
        write_dump(dir / "after", after);
        const Record findings = check_dumps(dir / "ext", dir / "before", dir / "after");
        EXPECT_EQ(outline(findings), c.expected);
    }
}

// What a finding says and shows: the names, the file and line, the fragments.
TEST(LoadCheck, RenamedFindingCarriesNamesPlaceAndFragments) {
    Dump ext{adopted_goods()}, before{typical_goods()}, after{typical_goods()};
    // Only the name changes; the UUID still equals the extension's extended UUID, which is what
    // makes this a rename and not a missing part.
    after[0].parts[0].name = "ЦенаПродажи";
    testing::TempDir dir;
    write_dump(dir / "ext", ext);
    write_dump(dir / "before", before);
    write_dump(dir / "after", after);
    const Record findings = check_dumps(dir / "ext", dir / "before", dir / "after");
    // Stops the test here, since the lines below index the first finding.
    ASSERT_EQ(findings.size(), 1u);
    const Record& f = findings[0];
    EXPECT_EQ(rec::text(f, "object"), "Справочник.Товары");
    EXPECT_EQ(rec::text(f, "extension_file"), "Catalogs/Товары.xml");
    EXPECT_EQ(rec::integer(f, "extension_line", 0), 11);  // the <Attribute> line
    EXPECT_EQ(rec::text(f["details"], "new_name"), "ЦенаПродажи");
    EXPECT_TRUE(testing::contains(rec::text(f, "action"), "переименуйте объект в расширении"));
    EXPECT_TRUE(testing::contains(rec::text(f, "action"), "Цена → ЦенаПродажи"));
    EXPECT_TRUE(testing::contains(rec::text(f, "extension_xml_text"), "<Name>Цена</Name>"));
    EXPECT_TRUE(testing::contains(rec::text(f, "old_xml_text"), "<Name>Цена</Name>"));
    EXPECT_TRUE(testing::contains(rec::text(f, "new_xml_text"), "<Name>ЦенаПродажи</Name>"));
    // The fragment has to be the one part and not the whole catalog; Количество belongs to the
    // tabular section of the same file.
    EXPECT_FALSE(testing::contains(rec::text(f, "new_xml_text"), "Количество"));
}

// The examples' AFTER ConfigDumpInfo.xml gives СтарыеЦеныАрхив another UUID
// than its object file: the rename is found by the object file's UUID.
TEST(LoadCheck, ExamplesRenameIsFoundByTheObjectFileUuid) {
    const fs::path examples = testing::source_dir() / "examples";
    const std::string dump_info = testing::read_file_bytes(examples / "after/ConfigDumpInfo.xml");
    // Guards the premise of the test: if the example's ConfigDumpInfo.xml no longer carried this
    // other id, the checks below would pass without showing which UUID was used.
    ASSERT_TRUE(testing::contains(dump_info, "Catalog.СтарыеЦеныАрхив\" id=\"8a08b7d0"));
    const Record findings =
        check_dumps(examples / "extension", examples / "before", examples / "after");
    ASSERT_EQ(findings.size(), 1u) << findings.dump(1);
    EXPECT_EQ(rec::text(findings[0], "code"), kAdoptedObjectRenamed);
    EXPECT_EQ(rec::text(findings[0], "object"), "Справочник.СтарыеЦены");
    EXPECT_EQ(rec::text(findings[0]["details"], "new_name"), "СтарыеЦеныАрхив");
}

TEST(LoadObjects, ReaderKeepsPartsTypesAndLines) {
    // The Synonym holds text in a nested v8:content element, to show that the reader takes the
    // name from Name alone. Line breaks are placed by hand because a line number is checked below.
    const ObjectXml ok = parse_object_xml(
        std::string(kHead) +
        "<Catalog uuid=\"U\">\n<Properties><ObjectBelonging>Adopted</ObjectBelonging>"
        "<Name>Т</Name><ExtendedConfigurationObject>E</ExtendedConfigurationObject>"
        "<Synonym><v8:item><v8:content>Не имя</v8:content></v8:item></Synonym></Properties>\n"
        "<ChildObjects>\n<Attribute uuid=\"A\"><Properties><Name>Р</Name><Type>" +
        kString +
        "</Type></Properties></Attribute>\n<Form>Ф</Form>\n</ChildObjects>\n"
        "</Catalog></MetaDataObject>");
    ASSERT_TRUE(ok.read) << ok.error;
    // The reader returns a flat list: the catalog itself comes first, followed by its attribute
    // and its form.
    ASSERT_EQ(ok.parts.size(), 3u);
    EXPECT_EQ(ok.parts[0].name, "Т");
    EXPECT_EQ(ok.parts[0].belonging, "Adopted");
    EXPECT_EQ(ok.parts[0].extended, "E");
    EXPECT_EQ(ok.parts[1].uuid, "A");
    // The parent is an index into the same list, here the catalog at 0.
    EXPECT_EQ(ok.parts[1].parent, 0);
    EXPECT_TRUE(ok.parts[1].has_type);
    EXPECT_EQ(type_meaning_text(ok.parts[1].type), "string (Length=50)");
    EXPECT_EQ(ok.parts[1].line_begin, 6);
    EXPECT_EQ(ok.parts[2].kind, "Form");
    EXPECT_EQ(ok.parts[2].name, "Ф");

    // The elements are left open at the end of the text. The reader reports this through the read
    // flag and an error text.
    const ObjectXml broken = parse_object_xml(std::string(kHead) + "<Catalog><Properties>");
    EXPECT_FALSE(broken.read);
    EXPECT_TRUE(testing::contains(broken.error, "XML повреждён")) << broken.error;
}

TEST(LoadObjects, TypesCompareByMeaning) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The rows settle what counts as equal. The prefix of a reference type does not matter, a set
    // such as CatalogRef covers only references of its own kind, and a list of two types differs
    // from one of them alone. A length given on one side only is accepted, but 50 against 100 is a
    // change.
    const Case cases[] = {
        {"<v8:Type>xs:string</v8:Type>", "<v8:Type>xs:string</v8:Type>", true},
        {"<v8:TypeSet>cfg:AnyRef</v8:TypeSet>",
         "<v8:Type>cfg:CatalogRef.А</v8:Type><v8:Type>cfg:DocumentRef.Б</v8:Type>", true},
        {"<v8:Type>d5p1:CatalogRef.А</v8:Type>", "<v8:Type>cfg:CatalogRef.А</v8:Type>", true},
        {"<v8:TypeSet>cfg:CatalogRef</v8:TypeSet>", "<v8:Type>cfg:CatalogRef.А</v8:Type>", true},
        {"<v8:TypeSet>cfg:CatalogRef</v8:TypeSet>", "<v8:Type>cfg:DocumentRef.А</v8:Type>", false},
        {"<v8:TypeSet>cfg:AnyRef</v8:TypeSet>", "<v8:Type>xs:string</v8:Type>", false},
        {"<v8:Type>cfg:CatalogRef.А</v8:Type><v8:Type>cfg:CatalogRef.Б</v8:Type>",
         "<v8:Type>cfg:CatalogRef.А</v8:Type>", false},
        {kString, "<v8:Type>xs:string</v8:Type>", true},  // a qualifier on one side only
        {kString,
         "<v8:Type>xs:string</v8:Type><v8:StringQualifiers><v8:Length>100</v8:Length>"
         "</v8:StringQualifiers>",
         false},
    };
    // Wraps the inner XML in the smallest file the reader takes, an attribute directly under the
    // root, so the attribute is part 0. If nothing was parsed, at() throws and the test fails
    // instead of reading past the end.
    auto type_of = [](const std::string& inner) {
        const ObjectXml x =
            parse_object_xml(std::string(kHead) + "<Attribute uuid=\"A\"><Properties><Type>" +
                             inner + "</Type></Properties></Attribute></MetaDataObject>");
        return x.parts.at(0).type;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(same_type_meaning(type_of(c.a), type_of(c.b)), c.same);
        // The same pair the other way round: the comparison has to be symmetric, although a short
        // form or a lone qualifier stands on one side only.
        EXPECT_EQ(same_type_meaning(type_of(c.b), type_of(c.a)), c.same);
    }
}

// Makes a finding with a chosen severity, so that the counters and item rules can be tested
// without dumps on disk.
Record finding_of(const char* code, const char* severity) {
    const LoadRule* rule = find_load_rule(code);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns a
    // Record.
    EXPECT_NE(rule, nullptr) << code;
    // The rule found is const and belongs to the lookup; the severity is replaced in a local copy.
    LoadRule copy = *rule;
    copy.severity = severity;
    return make_load_finding(copy, "Справочник.Товары", "Реквизит.Цена", "Catalogs/Товары.xml", 13,
                             Record{{"subject", "Справочник.Товары, реквизит Цена"}}, false);
}

TEST(LoadCheck, RepairItemsAndConsoleLines) {
    // One finding for each severity that is treated differently: CRITICAL and HIGH turn into
    // manual items, REVIEW into a review item, and INFO into none.
    Record findings = Record::array(
        {finding_of(kAdoptedObjectMissing, "CRITICAL"), finding_of(kAdoptedObjectReplaced, "HIGH"),
         finding_of(kLoadXmlUnreadable, "REVIEW"), finding_of(kAdoptedObjectMissing, "INFO")});
    // Given to the first finding only, to follow the fragment into its item and on into the BEFORE
    // view.
    findings[0]["old_xml_text"] = "<Attribute/>";
    // Two items are already there, so the appended ones must carry on the numbering at 3.
    Record items = Record::array({Record{{"index", 1}}, Record{{"index", 2}}});
    // Returns the number of items added: three for four findings, as the INFO one is left out.
    EXPECT_EQ(append_load_items(items, findings), 3);
    ASSERT_EQ(items.size(), 5u);
    const std::vector<std::pair<long long, std::string>> expected = {
        {3, "MANUAL_REQUIRED"}, {4, "MANUAL_REQUIRED"}, {5, "REVIEW_ONLY"}};
    // The offset of 2 skips the items that were there before the call.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Record& item = items[i + 2];
        EXPECT_EQ(rec::text(item, "type"), "load");
        EXPECT_EQ(rec::integer(item, "index", 0), expected[i].first);
        EXPECT_EQ(rec::text(item, "status"), expected[i].second);
    }
    // The review views show the XML fragments; the header names the object.
    EXPECT_EQ(review_before_text(items[2]), "<Attribute/>");
    items[2]["extension_xml_text"] = "<Attribute>";
    EXPECT_EQ(review_extension_text(items[2]), "<Attribute>");
    EXPECT_EQ(review_result_text(items[2]), "<Attribute>");  // nothing changed in the copy
    // A load item keeps the affected part in target_method, the field from which the header takes
    // the text after the arrow.
    EXPECT_EQ(rec::text(items[2], "target_method"), "Реквизит.Цена");
    EXPECT_EQ(review_item_header(items[2]),
              "#3  " + review_status_header_label("MANUAL_REQUIRED") +
                  "  Проверка загрузки: Справочник.Товары → Реквизит.Цена");

    // All four findings count in the total, but only CRITICAL and HIGH have counters of their own,
    // so the numbers on the line need not add up.
    EXPECT_EQ(load_findings_console_line(findings), "LOAD_FINDINGS=4 CRITICAL=1 HIGH=1");
    EXPECT_TRUE(has_critical_load_finding(findings));
    // No list at all: the check did not run (a failed second pass), never "no findings".
    EXPECT_EQ(load_findings_console_line(Record()), "LOAD_FINDINGS=NOT_RUN");
    EXPECT_EQ(load_findings_person_line(Record()),
              "Проверка загрузки не выполнена: второй проход анализа прервался ошибкой");
    // An empty array means that the check ran and found nothing. It must stay distinct from the
    // default Record above, which stands for a check that did not run.
    EXPECT_EQ(load_findings_console_line(Record::array()), "LOAD_FINDINGS=0 CRITICAL=0 HIGH=0");
    EXPECT_FALSE(has_critical_load_finding(Record::array()));

    struct Words {
        int critical, high;
        const char* line;
    };
    // The counts are picked for Russian number agreement: 21 takes the singular like 1, while 5
    // and 11 take the genitive plural. A rule that looks at the last digit alone would get 11
    // wrong.
    const Words words[] = {
        {0, 0, "Проверка загрузки: замечаний нет"},
        {1, 2, "Проверка загрузки: 1 критическое, 2 предупреждения"},
        {5, 1, "Проверка загрузки: 5 критических, 1 предупреждение"},
        {21, 11, "Проверка загрузки: 21 критическое, 11 предупреждений"},
    };
    for (const Words& w : words) {
        // Has to start as an array: with zero findings of both kinds, a default Record would give
        // the "not run" sentence.
        Record list = Record::array();
        for (int i = 0; i < w.critical; ++i)
            list.push_back(finding_of(kAdoptedObjectMissing, "CRITICAL"));
        for (int i = 0; i < w.high; ++i)
            list.push_back(finding_of(kAdoptedObjectReplaced, "HIGH"));
        EXPECT_EQ(load_findings_person_line(list), w.line);
    }
}

// ---- one whole console run -------------------------------------------------

// Copies the examples and adds to the extension's adopted Номенклатура an
// attribute whose type AFTER changed and one that neither typical dump has.
fs::path examples_with_parts(const fs::path& into) {
    const fs::path examples = testing::source_dir() / "examples";
    fs::copy(examples, into, fs::copy_options::recursive);
    auto insert_children = [](const fs::path& file, const std::string& children) {
        std::string text = testing::read_file_bytes(file);
        // Finds the closing tag together with its tab, so the new block lands on lines of its own
        // just before it. If the tag were missing, find would give npos and insert would throw, so
        // a changed example cannot go unnoticed.
        const std::size_t end = text.find("\t</Catalog>");
        text.insert(end, "\t\t<ChildObjects>\n" + children + "\t\t</ChildObjects>\n");
        testing::write_file_bytes(file, text);
    };
    // Shared by the typical attribute on both sides and by the extended UUID of the adopted one;
    // this link is what lets the check match them.
    const std::string typical_uuid = "aaaaaaaa-0000-0000-0000-000000000001";
    auto typical = [&](const char* type) {
        return part_xml({"Attribute", typical_uuid, "Артикул", type, false, "", {}}, "\t\t\t");
    };
    insert_children(into / "before/Catalogs/Номенклатура.xml", typical(kString));
    // BEFORE and the extension have the string type and only AFTER the decimal, so the mismatch is
    // new and comes out as HIGH.
    insert_children(into / "after/Catalogs/Номенклатура.xml", typical(kDecimal));
    // The second attribute, СтарыйКод, points to a UUID ending in 09 that neither typical file
    // gets here. It is therefore missing on both sides and gives the INFO finding.
    insert_children(into / "extension/Catalogs/Номенклатура.xml",
                    part_xml({"Attribute",
                              "bbbbbbbb-0000-0000-0000-000000000001",
                              "Артикул",
                              kString,
                              true,
                              typical_uuid,
                              {}},
                             "\t\t\t") +
                        part_xml({"Attribute",
                                  "bbbbbbbb-0000-0000-0000-000000000002",
                                  "СтарыйКод",
                                  kString,
                                  true,
                                  "aaaaaaaa-0000-0000-0000-000000000009",
                                  {}},
                                 "\t\t\t"));
    return into;
}

struct ConsoleRun {
    int status = -1;
    std::string out;
};

// Calls the console entry point in-process with string streams. The error stream is collected but
// not kept, so a failing test shows the normal output only.
ConsoleRun run_console(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    ConsoleRun r;
    r.status = run_cli(args, out, err);
    r.out = out.str();
    return r;
}

// The audit finds the adopted forms of the extension and checks their event
// interceptions against the typical form: the examples' document form gets a
// Form.xml on every side; its typical OnCreateAtServer handler changed in
// AFTER (an Override gives HIGH), its BeforeWrite handler did not (nothing).
TEST(LoadCheck, AuditChecksTheEventsOfAdoptedForms) {
    testing::TempDir dir;
    const fs::path dumps = dir / "dumps";
    fs::copy(testing::source_dir() / "examples", dumps, fs::copy_options::recursive);
    // Kept as text with forward slashes because the finding's extension_file is compared with it;
    // path_from_text turns it into a path when files are written.
    const std::string form_rel = "Documents/ЗаказКлиента/Forms/ФормаДокумента/Ext/Form.xml";
    // Used for BEFORE, for AFTER and for the extension's BaseForm alike. The form's event list is
    // thus the same everywhere, and a finding can only come from a change in the handler's code.
    const std::string typical_events =
        "\t<Events>\n\t\t<Event name=\"OnCreateAtServer\">ПриСозданииНаСервере</Event>\n"
        "\t\t<Event name=\"BeforeWrite\">ПередЗаписью</Event>\n\t</Events>\n";
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Form xmlns=\"http://v8.1c.ru/8.3/xcf/logform\" version=\"2.20\">\n";
    for (const char* side : {"before", "after"})
        testing::write_file_bytes(dumps / side / path_from_text(form_rel),
                                  head + typical_events + "</Form>\n");
    // The extension's own events carry a callType, and the copy of the typical events sits in
    // BaseForm. The two events use different call types, Override and Before.
    testing::write_file_bytes(
        dumps / "extension" / path_from_text(form_rel),
        head +
            "\t<Events>\n"
            "\t\t<Event name=\"OnCreateAtServer\" callType=\"Override\">Расш_ПриСоздании</Event>\n"
            "\t\t<Event name=\"BeforeWrite\" callType=\"Before\">Расш_ПередЗаписью</Event>\n"
            "\t</Events>\n\t<BaseForm version=\"2.20\">\n" +
            typical_events + "\t</BaseForm>\n</Form>\n");

    // Takes BEFORE, AFTER and then the extension, unlike check_dumps, which takes the extension
    // first.
    const Record report = audit(dumps / "before", dumps / "after", dumps / "extension");
    std::vector<std::string> form_findings;
    for (const Record& finding : rec::list(report, "load_findings")) {
        const std::string code = rec::text(finding, "code");
        // The examples bring load findings of their own, such as the renamed catalog; only the
        // form ones are compared here.
        if (code.starts_with("FORM_"))
            form_findings.push_back(
                code + " " + rec::text(finding, "severity") + " " + rec::text(finding, "object") +
                " " + rec::text(finding, "part") + " " + rec::text(finding, "extension_file"));
    }
    EXPECT_EQ(form_findings,
              (std::vector<std::string>{"FORM_HANDLER_OVERRIDE_CHANGED HIGH Документ.ЗаказКлиента "
                                        "Форма.ФормаДокумента.Событие.OnCreateAtServer " +
                                        form_rel}));
}

TEST(LoadCheckEndToEnd, ConsoleAndEveryReport) {
    testing::TempDir dir;
    const fs::path dumps = examples_with_parts(dir / "dumps");
    const fs::path out = dir / "out";
    // Kept apart because the audit and the repair run read the same dumps and differ only in the
    // output folder and the repair switch.
    const std::vector<std::string> common = {"--before",    path_text(dumps / "before"),
                                             "--after",     path_text(dumps / "after"),
                                             "--extension", path_text(dumps / "extension")};

    std::vector<std::string> args = common;
    args.insert(args.end(), {"--out", path_text(out)});
    const ConsoleRun audit_run = run_console(args);
    EXPECT_EQ(audit_run.status, 2);
    // The first line still counts the hook findings only.
    EXPECT_TRUE(testing::contains(audit_run.out, "CRITICAL=10 HIGH=1 REVIEW=5 WARNING=3 OK=3\n"))
        << audit_run.out;
    EXPECT_TRUE(
        testing::contains(audit_run.out, "CALL_FINDINGS=6\nLOAD_FINDINGS=3 CRITICAL=1 HIGH=1\n"))
        << audit_run.out;

    const Record report = parse_json(testing::read_file_bytes(out / "korvane-report.json"));
    // Pins load_findings as the last key of the report; a key added after it breaks this line, and
    // the same holds for the nested plan below.
    EXPECT_EQ(testing::keys_of(report).back(), "load_findings");
    // The first two findings come from the attributes that examples_with_parts adds. The third is
    // the rename already present in the examples, which concerns a whole catalog and so has an
    // empty part.
    EXPECT_EQ(outline(report["load_findings"]),
              (std::vector<std::string>{"ADOPTED_ATTRIBUTE_TYPE_CHANGED HIGH Реквизит.Артикул",
                                        "ADOPTED_OBJECT_MISSING INFO Реквизит.СтарыйКод [до]",
                                        "ADOPTED_OBJECT_RENAMED CRITICAL "}));
    EXPECT_EQ(testing::keys_of(report["adaptation_plan"]).back(), "load_findings");
    EXPECT_EQ(report["adaptation_plan"]["load_findings"], report["load_findings"]);
    const Record plan = parse_json(testing::read_file_bytes(out / "adaptation-plan.json"));
    // The INFO finding is kept in the plan file too; it drops out only when repair items are made.
    EXPECT_EQ(plan["load_findings"].size(), 3u);

    // Both text reports must show the section, number the first finding as З1 and state separately
    // how many mismatches existed before the update.
    for (const char* name : {"korvane-report.txt", "adaptation-plan.txt"}) {
        const std::string text = testing::read_file_bytes(out / name);
        EXPECT_TRUE(testing::contains(text, "ПРОВЕРКА ЗАГРУЗКИ РАСШИРЕНИЯ")) << name;
        EXPECT_TRUE(testing::contains(text, "З1 Справочник.Номенклатура → Реквизит.Артикул"))
            << name;
        EXPECT_TRUE(testing::contains(text, "Расхождения, которые были и до обновления: 1"))
            << name;
    }
    for (const char* name : {"korvane-report.html", "adaptation-plan.html"}) {
        const std::string html = testing::read_file_bytes(out / name);
        EXPECT_TRUE(testing::contains(html, "Проверка загрузки расширения")) << name;
        EXPECT_TRUE(testing::contains(html, "СтарыеЦеныАрхив")) << name;
        EXPECT_TRUE(testing::contains(html, "Расхождения, которые были и до обновления: 1"))
            << name;
    }

    const Record sarif = parse_json(testing::read_file_bytes(out / "korvane-report.sarif"));
    const Record& run = sarif["runs"][0];
    // The rule has to be declared in the tool's rule list, apart from the results that refer to it
    // by id.
    bool rule_listed = false;
    for (const Record& rule : run["tool"]["driver"]["rules"])
        rule_listed = rule_listed || rec::text(rule, "id") == kAdoptedAttributeTypeChanged;
    EXPECT_TRUE(rule_listed);
    bool located = false;
    for (const Record& result : run["results"]) {
        if (rec::text(result, "ruleId") != kAdoptedAttributeTypeChanged) continue;
        const Record& physical = result["locations"][0]["physicalLocation"];
        EXPECT_EQ(rec::text(result, "level"), "error");
        EXPECT_TRUE(testing::contains(rec::text(physical["artifactLocation"], "uri"), "Catalogs/"));
        // Stays false when no result has this rule and also when its region gives no line, since 0
        // is the fallback. The one check after the loop covers both.
        located = rec::integer(physical["region"], "startLine", 0) > 0;
    }
    EXPECT_TRUE(located);

    // The repair: CRITICAL and HIGH become MANUAL_REQUIRED items after the others.
    args = common;
    // Writes to a folder of its own, so the plan read below can only come from this run.
    args.insert(args.end(), {"--out", path_text(dir / "repair"), "--repair"});
    const ConsoleRun repair_run = run_console(args);
    EXPECT_TRUE(testing::contains(repair_run.out, "LOAD_FINDINGS=3 CRITICAL=1 HIGH=1\n"))
        << repair_run.out;
    const Record repair = parse_json(testing::read_file_bytes(dir / "repair/repair-plan.json"));
    const Record& items = repair["items"];
    // The size is unsigned, so subtracting 2 from a shorter list would wrap round to a huge index.
    ASSERT_GE(items.size(), 2u);
    const Record& last = items[items.size() - 1];
    // The HIGH and CRITICAL findings stand next to each other here although an INFO finding lies
    // between them in the report, because INFO gives no item.
    const Record& previous = items[items.size() - 2];
    EXPECT_EQ(rec::text(previous, "type"), "load");
    EXPECT_EQ(rec::text(previous, "code"), kAdoptedAttributeTypeChanged);
    EXPECT_EQ(rec::text(previous, "status"), "MANUAL_REQUIRED");
    // The item carries both sides of the conflict: the decimal type from AFTER and the string type
    // that the extension still has.
    EXPECT_TRUE(testing::contains(rec::text(previous, "new_xml_text"), "xs:decimal"));
    EXPECT_TRUE(testing::contains(rec::text(previous, "extension_xml_text"), "xs:string"));
    EXPECT_EQ(rec::text(last, "type"), "load");
    EXPECT_EQ(rec::text(last, "code"), kAdoptedObjectRenamed);
    EXPECT_EQ(rec::text(last, "status"), "MANUAL_REQUIRED");
    // Numbering starts at 1 and runs on without a gap over the load items, so the last index
    // equals the number of items.
    EXPECT_EQ(rec::integer(last, "index", 0), static_cast<long long>(items.size()));
}

}  // namespace
}  // namespace korvane
