// The load check of adopted forms: the Form.xml reader, and the checker over
// a small typical form (BEFORE), its update (AFTER) and an extension that
// intercepts its events and commands and refers to its elements.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/audit/form_xml.hpp"
#include "engine/audit/load_forms.hpp"
#include "tests/test_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// --- the reader -------------------------------------------------------------------

const char* const kReaderForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<Form xmlns="http://v8.1c.ru/8.3/xcf/logform" xmlns:v8="http://v8.1c.ru/8.1/data/core" xmlns:app="http://v8.1c.ru/8.2/managed-application/core">
	<AutoCommandBar name="ФормаКоманднаяПанель" id="-1">
		<ChildItems>
			<Button name="ФормаПечать" id="10">
				<CommandName>Form.Command.Печать</CommandName>
				<ExtendedTooltip name="ФормаПечатьРасширеннаяПодсказка" id="11"/>
			</Button>
		</ChildItems>
	</AutoCommandBar>
	<Events>
		<Event name="OnOpen" callType="Before">Расш_ПриОткрытииПеред</Event>
		<Event name="OnCreateAtServer">ПриСозданииНаСервере</Event>
	</Events>
	<ChildItems>
		<Table name="Товары" id="1">
			<DataPath> Объект.Товары </DataPath>
			<Title><v8:item><v8:content>Товары</v8:content></v8:item></Title>
			<Events>
				<Event name="OnActivateRow" callType="After">Расш_ТоварыПриАктивизацииСтроки</Event>
			</Events>
			<ChildItems>
				<InputField name="ТоварыКоличество" id="2">
					<DataPath>Объект.Товары.Количество</DataPath>
					<ExtendedTooltip name="ТоварыКоличествоРасширеннаяПодсказка" id="7">
						<Events>
							<Event name="URLProcessing">ПодсказкаОбработкаСсылки</Event>
						</Events>
					</ExtendedTooltip>
				</InputField>
			</ChildItems>
			<ContextMenu name="ТоварыКонтекстноеМеню" id="5">
				<ChildItems>
					<Button name="ТоварыПодобрать" id="6">
						<CommandName>Form.Command.Подобрать</CommandName>
					</Button>
				</ChildItems>
			</ContextMenu>
		</Table>
		<app:item name="НеЭлемент"/>
	</ChildItems>
	<Attributes>
		<Attribute name="Объект" id="1"><Columns><Column name="НеЭлемент2" id="1"/></Columns></Attribute>
	</Attributes>
	<Parameters><Parameter name="Ключ"/></Parameters>
	<Commands>
		<Command name="Печать" id="3">
			<Action callType="After">Расш_ПечатьПосле</Action>
		</Command>
	</Commands>
	<BaseForm version="2.20">
		<AutoCommandBar name="ФормаКоманднаяПанель" id="-1">
			<ChildItems>
				<Button name="ФормаПечать" id="10"><CommandName>0</CommandName></Button>
			</ChildItems>
		</AutoCommandBar>
		<Events><Event name="OnOpen">ПриОткрытии</Event></Events>
		<ChildItems>
			<Table name="Товары" id="1"><ChildItems><InputField name="ТоварыКоличество" id="2"/></ChildItems></Table>
		</ChildItems>
		<Commands><Command name="Печать" id="3"><Action>ПечатьВыполнить</Action></Command></Commands>
	</BaseForm>
</Form>
)";

// "kind name parent|data path|command" of every element.
std::vector<std::string> describe(const FormBody& body) {
    // Elements come out in the order the reader stored them, so a test that compares the whole
    // vector checks that order too. An element with no parent shows as "<>", and a missing data
    // path or command leaves its slot blank, as in "Table Товары <>||".
    std::vector<std::string> out;
    for (const FormElement& e : body.elements)
        out.push_back(e.kind + " " + e.name + " <" + e.parent + ">|" + e.data_path + "|" +
                      e.command_name);
    return out;
}

// kReaderForm packs one of each special case into a single form, so adding or removing a line in
// it shifts the line numbers expected below. Expected values are grouped by what they read: form
// events, elements, commands, then the BaseForm snapshot.
TEST(FormXml, ReadsEventsElementsCommandsAndTheBaseSnapshot) {
    const FormXml form = parse_form_xml(kReaderForm);
    // Checked with ASSERT because a form that failed to parse keeps nothing but its error, and the
    // indexing below would then run past empty vectors.
    ASSERT_EQ(form.error, "");

    // The text has more Event tags than two. The one on Товары goes to that element, the one in
    // the tooltip is dropped, and the OnOpen inside BaseForm must not be mixed into the form's own
    // list.
    ASSERT_EQ(form.form.events.size(), 2u);
    EXPECT_EQ(form.form.events[0].name, "OnOpen");
    EXPECT_EQ(form.form.events[0].call_type, "Before");
    EXPECT_EQ(form.form.events[0].handler, "Расш_ПриОткрытииПеред");
    EXPECT_EQ(form.form.events[0].line, 12);
    // A typical handler is one whose Event has no callType. OnCreateAtServer has none, so its name
    // is returned. OnOpen is present only as a "Before" interception, so the answer is an empty
    // string although an event of that name exists.
    EXPECT_EQ(typical_handler(form.form.events, "OnCreateAtServer"), "ПриСозданииНаСервере");
    EXPECT_EQ(typical_handler(form.form.events, "OnOpen"), "");

    // Buttons of the form's own command bar count as top-level items; what a
    // context menu holds belongs to the menu's owner; tooltips (and their
    // events) and menus,
    // tags of other namespaces, attributes, columns and parameters are no
    // elements.
    EXPECT_EQ(describe(form.form),
              (std::vector<std::string>{
                  "AutoCommandBar ФормаКоманднаяПанель <>||",
                  "Button ФормаПечать <>||Form.Command.Печать",
                  "Table Товары <>|Объект.Товары|",
                  "InputField ТоварыКоличество <Товары>|Объект.Товары.Количество|",
                  "Button ТоварыПодобрать <Товары>||Form.Command.Подобрать",
              }));
    // The lookup is written in lower case while the form says Товары, so names must match without
    // regard to case, Cyrillic letters included. The result is a pointer that is null when nothing
    // matches, hence the ASSERT before it is used.
    const FormElement* table = find_form_element(form.form, "товары");
    ASSERT_NE(table, nullptr);
    // One event only: the URLProcessing event of the tooltip nested deeper in this table must not
    // climb up to the table or to its input field.
    ASSERT_EQ(table->events.size(), 1u);
    EXPECT_EQ(table->events[0].call_type, "After");
    EXPECT_EQ(table->events[0].handler, "Расш_ТоварыПриАктивизацииСтроки");
    // An element's line is that of its opening tag, here 16, and not of its DataPath or its
    // closing tag.
    EXPECT_EQ(table->line, 16);

    // Command interceptions are read like event interceptions: the Action's callType becomes
    // call_type and its text the handler. The same command in BaseForm has the plain action
    // ПечатьВыполнить, and the two must stay in their own bodies.
    const FormCommand* print = find_form_command(form.form, "Печать");
    ASSERT_NE(print, nullptr);
    // The id is kept as text, exactly as the attribute has it.
    EXPECT_EQ(print->id, "3");
    ASSERT_EQ(print->actions.size(), 1u);
    EXPECT_EQ(print->actions[0].call_type, "After");
    EXPECT_EQ(print->actions[0].handler, "Расш_ПечатьПосле");

    // The snapshot: its elements and commands, its "0" references as written,
    // and no events.
    ASSERT_TRUE(form.has_base);
    // The snapshot goes through the same element rules as the form itself, so the same describe()
    // format fits. Its table has no DataPath and its button has the command "0", and neither is
    // filled in from the outer form.
    EXPECT_EQ(describe(form.base),
              (std::vector<std::string>{"AutoCommandBar ФормаКоманднаяПанель <>||",
                                        "Button ФормаПечать <>||0", "Table Товары <>||",
                                        "InputField ТоварыКоличество <Товары>||"}));
    // BaseForm does contain an Events block with OnOpen, so this checks that the reader leaves it
    // out, not that there was nothing to read.
    EXPECT_TRUE(form.base.events.empty());
    ASSERT_EQ(form.base.commands.size(), 1u);
    EXPECT_EQ(form.base.commands[0].actions.at(0).handler, "ПечатьВыполнить");
}

// Three ways to fail: input that ends too early, tags that do not match, and a file that is not
// there. All are reported through the error field, so a caller has to look at it before using the
// rest.
TEST(FormXml, MalformedOrUnreadableFormsKeepOnlyTheError) {
    const std::string whole = kReaderForm;
    // The cut falls at the first "<Commands>", after the form's events and elements have gone by.
    // A streaming reader has already collected them by then, and the two checks for empty vectors
    // make sure that it throws them away and does not hand out half a form.
    const FormXml cut = parse_form_xml(whole.substr(0, whole.find("<Commands>")));
    EXPECT_NE(cut.error, "");
    EXPECT_TRUE(cut.form.elements.empty());
    EXPECT_TRUE(cut.form.events.empty());

    // Event is still open when </Form> arrives, and both are on the third line of this text. The
    // message has to begin with the fixed prefix and name that line, since the user sees it as it
    // is.
    const FormXml broken = parse_form_xml("<Form>\n<Events>\n<Event name=\"OnOpen\">А</Form>");
    EXPECT_TRUE(broken.error.starts_with("ошибка XML:")) << broken.error;
    EXPECT_NE(broken.error.find("строка 3"), std::string::npos) << broken.error;

    testing::TempDir dir;
    EXPECT_EQ(read_form_xml(dir / "нет.xml").error, "не удалось открыть файл");
}

TEST(FormXml, StreamsAFileOfMegabytes) {
    // A form larger than the reader's buffer, its elements split across
    // pieces: every one is read with its parent and line.
    std::string text = "<Form xmlns=\"http://v8.1c.ru/8.3/xcf/logform\"><ChildItems>\n";
    // One line with a five-digit number takes 191 bytes in UTF-8, where a Cyrillic letter is two
    // bytes, so 30000 lines give about 5.7 million bytes. That clears the 4 MiB asserted below;
    // with 20000 lines the text would be too small and the assertion would fail.
    constexpr int kCount = 30000;
    for (int i = 0; i < kCount; ++i)
        text += "<UsualGroup name=\"Группа" + std::to_string(i) +
                "\" id=\"1\"><ChildItems><InputField name=\"Поле" + std::to_string(i) +
                "\" id=\"2\"><DataPath>Объект.Реквизит" + std::to_string(i) +
                "</DataPath></InputField></ChildItems></UsualGroup>\n";
    text += "</ChildItems></Form>\n";
    ASSERT_GT(text.size(), 4u * 1024 * 1024);
    testing::TempDir dir;
    testing::write_file_bytes(dir / "Form.xml", text);
    const FormXml form = read_form_xml(dir / "Form.xml");
    ASSERT_EQ(form.error, "");
    // Two elements per line of the loop, the group and the field inside it. A group is stored
    // before its child, so back() is the field of the last group, and a lost or doubled element
    // anywhere in the file changes the count.
    ASSERT_EQ(form.form.elements.size(), 2u * kCount);
    const FormElement& last = form.form.elements.back();
    EXPECT_EQ(last.name, "Поле" + std::to_string(kCount - 1));
    EXPECT_EQ(last.parent, "Группа" + std::to_string(kCount - 1));
    EXPECT_EQ(last.data_path, "Объект.Реквизит" + std::to_string(kCount - 1));
    EXPECT_EQ(last.line, kCount + 1);
}

// --- the checker ----------------------------------------------------------------

// The typical form BEFORE the update.
const char* const kTypicalForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<Form xmlns="http://v8.1c.ru/8.3/xcf/logform">
	<AutoCommandBar name="ФормаКоманднаяПанель" id="-1">
		<ChildItems>
			<Button name="ФормаПечать" id="10">
				<CommandName>Form.Command.Печать</CommandName>
			</Button>
		</ChildItems>
	</AutoCommandBar>
	<Events>
		<Event name="OnOpen">ПриОткрытии</Event>
		<Event name="OnCreateAtServer">ПриСозданииНаСервере</Event>
	</Events>
	<ChildItems>
		<UsualGroup name="ГруппаШапка" id="1">
			<ChildItems>
				<InputField name="Контрагент" id="2">
					<DataPath>Объект.Контрагент</DataPath>
					<Events>
						<Event name="OnChange">КонтрагентПриИзменении</Event>
					</Events>
				</InputField>
				<InputField name="Комментарий" id="3">
					<DataPath>Объект.Комментарий</DataPath>
				</InputField>
			</ChildItems>
		</UsualGroup>
	</ChildItems>
	<Attributes>
		<Attribute name="Объект" id="1"/>
	</Attributes>
	<Commands>
		<Command name="Печать" id="1">
			<Action>ПечатьВыполнить</Action>
		</Command>
	</Commands>
</Form>
)";

const char* const kTypicalModule = R"(&НаКлиенте
Процедура ПриОткрытии(Отказ)
	Сообщить("Открыта");
КонецПроцедуры

&НаСервере
Процедура ПриСозданииНаСервере(Отказ, СтандартнаяОбработка)
	Заполнить = Истина;
КонецПроцедуры

&НаКлиенте
Процедура КонтрагентПриИзменении(Элемент)
	ОбновитьДоговор();
КонецПроцедуры

&НаКлиенте
Процедура ПечатьВыполнить(Команда)
	Напечатать();
КонецПроцедуры
)";

// The extension's form: its interceptions and own elements in the
// placeholders, the typical form as its base.
const char* const kExtensionForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<Form xmlns="http://v8.1c.ru/8.3/xcf/logform">
	<AutoCommandBar name="ФормаКоманднаяПанель" id="-1">
		<ChildItems>
			<Button name="ФормаПечать" id="10">
				<CommandName>Form.Command.Печать</CommandName>
			</Button>
		</ChildItems>
	</AutoCommandBar>
	<Events>
		@FORM_EVENTS@
	</Events>
	<ChildItems>
		<UsualGroup name="ГруппаШапка" id="1">
			<ChildItems>
				<InputField name="Контрагент" id="2">
					<DataPath>Объект.Контрагент</DataPath>
					<Events>
						@ELEMENT_EVENTS@
					</Events>
				</InputField>
				<InputField name="Комментарий" id="3">
					<DataPath>Объект.Комментарий</DataPath>
				</InputField>
				@OWN_ELEMENTS@
			</ChildItems>
		</UsualGroup>
	</ChildItems>
	<Attributes/>
	<Commands>
		@COMMANDS@
	</Commands>
	<BaseForm version="2.20">
		<AutoCommandBar name="ФормаКоманднаяПанель" id="-1">
			<ChildItems>
				<Button name="ФормаПечать" id="10">
					<CommandName>0</CommandName>
				</Button>
			</ChildItems>
		</AutoCommandBar>
		<ChildItems>
			<UsualGroup name="ГруппаШапка" id="1">
				<ChildItems>
					<InputField name="Контрагент" id="2"/>
					<InputField name="Комментарий" id="3"/>
				</ChildItems>
			</UsualGroup>
		</ChildItems>
		<Attributes/>
		<Commands>
			<Command name="Печать" id="1">
				<Action>ПечатьВыполнить</Action>
			</Command>
		</Commands>
	</BaseForm>
</Form>
)";

using Edits = std::vector<std::pair<std::string, std::string>>;

// Applies the edits in order, each to the result of the one before, and replaces only the first
// occurrence. So "</Events>" in the typical form means the form's own block, which comes before
// those of the elements, and an edit may look for text that an earlier one put in.
std::string edited(std::string text, const Edits& edits) {
    for (const auto& [from, to] : edits) {
        const std::size_t at = text.find(from);
        // A pattern that is not found fails the test, because a case whose edit did nothing would
        // check the wrong thing. It is EXPECT and not ASSERT since a function that returns a value
        // cannot use ASSERT; the if below then skips the replacement.
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

// One scenario for the checker. A field left out means no interceptions, an empty extension
// module, no edits, or no findings. Designated initializers must follow the order of the members,
// so a new member has to be placed where the existing cases can still name theirs in sequence.
struct FormCase {
    // Shown through SCOPED_TRACE when a case fails; it has no effect on the check.
    const char* what = "";
    std::string form_events = {};
    std::string element_events = {};
    std::string commands = {};
    std::string own_elements = {};
    std::string ext_module = {};
    // Edits of BEFORE and AFTER both start from the unedited typical texts, not from each other. A
    // difference that should exist on both sides has to be given twice, as the case of an element
    // BEFORE already lacked does with kRemoveComment.
    Edits before_form = {};
    Edits before_module = {};
    Edits after_form = {};
    Edits after_module = {};
    // "CODE SEVERITY" of every finding, " already" when BEFORE had it too.
    std::vector<std::string> expected = {};
    // Leaves the whole side out, form and module: nothing is written and its paths stay unset.
    // Edits given for that side are then not applied at all.
    bool no_before = false;
    bool no_after = false;
};

// The paths in files point into dir, so the directory and the paths are kept in one object and
// handed around by pointer.
struct FormFixture {
    testing::TempDir dir;
    AdoptedFormFiles files;
};

// Lays out three trees, ext, before and after, with the same relative paths below them. The
// extension's form and module are written in every case, even when the module is empty, while the
// two typical sides depend on the no_before and no_after flags.
std::unique_ptr<FormFixture> write_fixture(const FormCase& c) {
    auto fixture = std::make_unique<FormFixture>();
    const fs::path root = fixture->dir.path();
    // Placeholders that a case does not use are replaced with nothing, but their lines remain.
    // That is why the line numbers of later elements stay the same as long as the inserted
    // fragments have no line breaks of their own.
    const std::string ext_form = edited(kExtensionForm, {{"@FORM_EVENTS@", c.form_events},
                                                         {"@ELEMENT_EVENTS@", c.element_events},
                                                         {"@OWN_ELEMENTS@", c.own_elements},
                                                         {"@COMMANDS@", c.commands}});
    const std::string form_rel = "Documents/Заказ/Forms/ФормаДокумента/Ext/Form.xml";
    const std::string module_rel = "Documents/Заказ/Forms/ФормаДокумента/Ext/Form/Module.bsl";
    testing::write_file_bytes(root / "ext" / form_rel, ext_form);
    testing::write_file_bytes(root / "ext" / module_rel, c.ext_module);
    AdoptedFormFiles& files = fixture->files;
    files.object = "Документ.Заказ";
    files.part = "Форма.ФормаДокумента";
    files.extension_form = root / "ext" / form_rel;
    // The relative name, kept beside the full path, is what findings show as extension_file, so
    // they do not depend on where the temporary directory is.
    files.extension_form_file = form_rel;
    files.extension_module = root / "ext" / module_rel;
    // With this side skipped, the checker sees a form that is new in AFTER. Interceptions that
    // find their handlers there must give no findings.
    if (!c.no_before) {
        testing::write_file_bytes(root / "before" / form_rel, edited(kTypicalForm, c.before_form));
        testing::write_file_bytes(root / "before" / module_rel,
                                  edited(kTypicalModule, c.before_module));
        files.before_form = root / "before" / form_rel;
        files.before_module = root / "before" / module_rel;
    }
    // With this side skipped, the typical form has been removed by the update. One FORM_MISSING is
    // expected for the whole form and not one finding for each interception.
    if (!c.no_after) {
        testing::write_file_bytes(root / "after" / form_rel, edited(kTypicalForm, c.after_form));
        testing::write_file_bytes(root / "after" / module_rel,
                                  edited(kTypicalModule, c.after_module));
        files.after_form = root / "after" / form_rel;
        files.after_module = root / "after" / module_rel;
    }
    return fixture;
}

// Reduces findings to code, severity and the "already" mark, in the order the checker returned
// them. Tests compare the whole vector, so an extra finding or a changed order fails as surely as
// a missing one.
std::vector<std::string> summary(const std::vector<Record>& findings) {
    std::vector<std::string> out;
    for (const Record& f : findings)
        out.push_back(f["code"].get<std::string>() + " " + f["severity"].get<std::string>() +
                      (f["already_before"].get<bool>() ? " already" : ""));
    return out;
}

// These fragments replace the placeholders of kExtensionForm. They are std::string so that cases
// can join two with +, and each stays on one line to keep the line numbers below it fixed. The
// handlers they name are defined in kExtModule.
const std::string kOnOpenBefore =
    R"(<Event name="OnOpen" callType="Before">Расш_ПриОткрытииПеред</Event>)";
const std::string kOnOpenOverride =
    R"(<Event name="OnOpen" callType="Override">Расш_ПриОткрытииВместо</Event>)";
const std::string kCreateOverride =
    R"(<Event name="OnCreateAtServer" callType="Override">Расш_ПриСозданииВместо</Event>)";
const std::string kChangeAfter =
    R"(<Event name="OnChange" callType="After">Расш_КонтрагентПриИзмененииПосле</Event>)";
// Keeps the name and id that the command has in the snapshot, and adds only the extension's
// action. It intercepts ПечатьВыполнить, the action of the typical command.
const std::string kPrintAfter =
    R"(<Command name="Печать" id="1"><Action callType="After">Расш_ПечатьПосле</Action></Command>)";

// Has a procedure for each interception above. The line "Своё = Истина;" is what two cases swap
// for a ПродолжитьВызов call, and the number of lines, 21, is part of an expected line number
// further down.
const std::string kExtModule = R"(&НаКлиенте
Процедура Расш_ПриОткрытииПеред(Отказ)
КонецПроцедуры

&НаКлиенте
Процедура Расш_ПриОткрытииВместо(Отказ)
	Сообщить("Своё");
КонецПроцедуры

&НаСервере
Процедура Расш_ПриСозданииВместо(Отказ, СтандартнаяОбработка)
	Своё = Истина;
КонецПроцедуры

&НаКлиенте
Процедура Расш_КонтрагентПриИзмененииПосле(Элемент)
КонецПроцедуры

&НаКлиенте
Процедура Расш_ПечатьПосле(Команда)
КонецПроцедуры
)";

// Appends, so the lines of the shared procedures keep their numbers. Callers start the extra text
// with a line break to leave a blank line between procedures.
std::string ext_module_with(const std::string& extra) {
    return kExtModule + extra;
}

// Changes the body of a typical handler and leaves its name and parameters alone, so the handler
// is still found and only its text differs.
const Edits kOpenChanged{{R"(Сообщить("Открыта");)", R"(Сообщить("Форма открыта");)"}};
const Edits kCreateChanged{{"Заполнить = Истина;", "Заполнить = Ложь;"}};
// Removes a whole element from the typical form. The tabs and line breaks must match kTypicalForm
// exactly, or edited() reports the pattern as not found. The extension's form still lists
// Комментарий, and so does its snapshot; that alone is no reference to it, so only the change of
// the base is reported unless the module uses the element.
const Edits kRemoveComment{{R"(				<InputField name="Комментарий" id="3">
					<DataPath>Объект.Комментарий</DataPath>
				</InputField>
)",
                            ""}};

// The call type decides how much a changed typical handler matters. Before and After give REVIEW.
// Override gives HIGH, since the new code is not run, but REVIEW if it calls ПродолжитьВызов with
// the handler's two arguments and CRITICAL if it passes only one. A change of comments alone is
// INFO, and a handler that is gone, from the event or only from the module, is CRITICAL.
TEST(LoadForms, TableOfCases) {
    // The first case also sets a baseline: the snapshot has no data paths and has "0" for the
    // button's command, and that must not count as a difference from the typical form.
    // FORM_BASE_CHANGED looks at elements, so removing only a command does not raise it.
    // FORM_ELEMENT_MISSING also covers a lost parent group and a lost command that a button of the
    // extension runs. If BEFORE had the same problem, the severity drops to INFO and the finding
    // is marked "already".
    const std::vector<FormCase> cases{
        {.what = "nothing changed",
         .form_events = kOnOpenBefore + kCreateOverride,
         .element_events = kChangeAfter,
         .commands = kPrintAfter,
         .ext_module = kExtModule,
         .expected = {}},
        {.what = "Before of a form event whose typical handler changed",
         .form_events = kOnOpenBefore,
         .ext_module = kExtModule,
         .after_module = kOpenChanged,
         .expected = {"FORM_HANDLER_CHANGED REVIEW"}},
        {.what = "After of an element event whose typical handler changed",
         .element_events = kChangeAfter,
         .ext_module = kExtModule,
         .after_module = {{"ОбновитьДоговор();", "ОбновитьДоговор(Истина);"}},
         .expected = {"FORM_HANDLER_CHANGED REVIEW"}},
        {.what = "Override of a changed handler",
         .form_events = kCreateOverride,
         .ext_module = kExtModule,
         .after_module = kCreateChanged,
         .expected = {"FORM_HANDLER_OVERRIDE_CHANGED HIGH"}},
        {.what = "Override that runs the typical handler",
         .form_events = kCreateOverride,
         .ext_module = edited(kExtModule, {{"\tСвоё = Истина;\n",
                                            "\tПродолжитьВызов(Отказ, СтандартнаяОбработка);\n"}}),
         .after_module = kCreateChanged,
         .expected = {"FORM_HANDLER_WRAPPER REVIEW"}},
        {.what = "Override that runs it with arguments it does not take",
         .form_events = kCreateOverride,
         .ext_module = edited(kExtModule, {{"\tСвоё = Истина;\n", "\tПродолжитьВызов(Отказ);\n"}}),
         .after_module = kCreateChanged,
         .expected = {"FORM_HANDLER_CONTINUE_ARGUMENTS CRITICAL"}},
        {.what = "only a comment changed",
         .form_events = kCreateOverride,
         .ext_module = kExtModule,
         .after_module = {{"Заполнить = Истина;", "Заполнить = Истина; // по умолчанию"}},
         .expected = {"FORM_HANDLER_COSMETIC INFO"}},
        {.what = "Override whose handler vanished with its event",
         .form_events = kOnOpenOverride,
         .ext_module = kExtModule,
         .after_form = {{R"(<Event name="OnOpen">ПриОткрытии</Event>)", ""}},
         .after_module = {{"&НаКлиенте\nПроцедура ПриОткрытии(Отказ)\n\tСообщить(\"Открыта\");\n"
                           "КонецПроцедуры\n",
                           ""}},
         .expected = {"FORM_HANDLER_VANISHED CRITICAL"}},
        {.what = "handler named in the form but gone from the module",
         .form_events = kOnOpenBefore,
         .ext_module = kExtModule,
         .after_module = {{"Процедура ПриОткрытии(Отказ)", "Процедура ПриОткрытииСтарое(Отказ)"}},
         .expected = {"FORM_HANDLER_VANISHED CRITICAL"}},
        {.what = "the event names another handler",
         .form_events = kOnOpenBefore,
         .ext_module = kExtModule,
         .after_form = {{">ПриОткрытии<", ">ПриОткрытииФормы<"}},
         .after_module = {{"Процедура ПриОткрытии(", "Процедура ПриОткрытииФормы("}},
         .expected = {"FORM_HANDLER_RENAMED HIGH"}},
        {.what = "a typical handler appeared for an event the extension handles",
         .form_events = R"(<Event name="OnClose" callType="After">Расш_ПриЗакрытии</Event>)",
         .ext_module = kExtModule,
         .after_form = {{"</Events>", "<Event name=\"OnClose\">ПриЗакрытии</Event></Events>"}},
         .after_module = {{"&НаКлиенте\nПроцедура КонтрагентПриИзменении",
                           "&НаКлиенте\nПроцедура ПриЗакрытии()\nКонецПроцедуры\n\n&НаКлиенте\n"
                           "Процедура КонтрагентПриИзменении"}},
         .expected = {"FORM_HANDLER_ADDED REVIEW"}},
        {.what = "the extension's own handler of an event the typical form never handles",
         .form_events = R"(<Event name="OnClose" callType="After">Расш_ПриЗакрытии</Event>)",
         .ext_module = kExtModule,
         .after_module = kOpenChanged,
         .expected = {}},
        {.what = "a button command After whose command was renamed",
         .commands = kPrintAfter,
         .ext_module = kExtModule,
         .after_form = {{"<Command name=\"Печать\" id=\"1\">",
                         "<Command name=\"ПечатьДокумента\" id=\"1\">"},
                        {"Form.Command.Печать", "Form.Command.ПечатьДокумента"}},
         .expected = {"FORM_COMMAND_RENAMED HIGH"}},
        {.what = "a command removed",
         .commands = kPrintAfter,
         .ext_module = kExtModule,
         .after_form =
             {{"<Command name=\"Печать\" id=\"1\">\n\t\t\t<Action>ПечатьВыполнить</Action>"
               "\n\t\t</Command>",
               ""}},
         .expected = {"FORM_COMMAND_MISSING CRITICAL"}},
        {.what = "a command action changed",
         .commands = kPrintAfter,
         .ext_module = kExtModule,
         .after_module = {{"Напечатать();", "Напечатать(Ложь);"}},
         .expected = {"FORM_HANDLER_CHANGED REVIEW"}},
        {.what = "an element the extension's module uses removed from the form",
         .ext_module = ext_module_with(
             "\n&НаСервере\nПроцедура Расш_Настроить()\n\tЭлементы.Комментарий.Видимость = "
             "Ложь;\nКонецПроцедуры\n"),
         .after_form = kRemoveComment,
         .expected = {"FORM_ELEMENT_MISSING HIGH", "FORM_BASE_CHANGED INFO"}},
        {.what = "the element named only in a comment and a string",
         .ext_module = ext_module_with(
             "\n&НаСервере\nПроцедура Расш_Настроить()\n\t// Элементы.Комментарий.Видимость\n"
             "\tТекст = \"Элементы.Комментарий\";\n\tЭтаФорма.Элементы.Контрагент.Видимость = "
             "Истина;\nКонецПроцедуры\n"),
         .after_form = kRemoveComment,
         .expected = {"FORM_BASE_CHANGED INFO"}},
        {.what = "a group that holds an element of the extension renamed",
         .own_elements =
             R"(<InputField name="Расш_Склад" id="100"><DataPath>Объект.Расш_Склад</DataPath></InputField>)",
         .ext_module = kExtModule,
         .after_form = {{R"(<UsualGroup name="ГруппаШапка")",
                         R"(<UsualGroup name="ГруппаОсновное")"}},
         .expected = {"FORM_ELEMENT_MISSING HIGH", "FORM_BASE_CHANGED INFO"}},
        {.what = "a typical command that a button of the extension runs removed, elements kept",
         .own_elements =
             R"(<Button name="Расш_Печать" id="101"><CommandName>Form.Command.Печать</CommandName></Button>)",
         .ext_module = kExtModule,
         .after_form = {{R"(		<Command name="Печать" id="1">
			<Action>ПечатьВыполнить</Action>
		</Command>
)",
                         ""}},
         .expected = {"FORM_ELEMENT_MISSING HIGH"}},
        {.what = "an intercepted element removed",
         .element_events = kChangeAfter,
         .ext_module = kExtModule,
         .after_form = {{R"(				<InputField name="Контрагент" id="2">
					<DataPath>Объект.Контрагент</DataPath>
					<Events>
						<Event name="OnChange">КонтрагентПриИзменении</Event>
					</Events>
				</InputField>
)",
                         ""}},
         .expected = {"FORM_ELEMENT_MISSING HIGH", "FORM_BASE_CHANGED INFO"}},
        {.what = "an element BEFORE already lacked",
         .ext_module =
             ext_module_with("\nПроцедура Расш_Настроить()\n\tЭлементы.Комментарий.Видимость "
                             "= Ложь;\nКонецПроцедуры\n"),
         .before_form = kRemoveComment,
         .after_form = kRemoveComment,
         .expected = {"FORM_ELEMENT_MISSING INFO already", "FORM_BASE_CHANGED INFO already"}},
        {.what = "the typical form removed",
         .form_events = kOnOpenBefore,
         .ext_module = kExtModule,
         .expected = {"FORM_MISSING CRITICAL"},
         .no_after = true},
        {.what = "a form BEFORE did not have, unchanged interceptions",
         .form_events = kOnOpenBefore + kCreateOverride,
         .commands = kPrintAfter,
         .ext_module = kExtModule,
         .expected = {},
         .no_before = true},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Held until the end of the iteration, because the checker gets only paths and reads the
        // files itself.
        const auto fixture = write_fixture(c);
        const std::vector<Record> findings =
            check_adopted_form(fixture->files, cached_form_modules());
        EXPECT_EQ(summary(findings), c.expected);
        // For a case that expects nothing this loop does not run, so these checks rest on the
        // cases with findings.
        for (const Record& f : findings) {
            EXPECT_EQ(f["object"], "Документ.Заказ");
            // A prefix and not the whole value: a finding about one event goes deeper, as in
            // "Форма.ФормаДокумента.Событие.OnOpen".
            EXPECT_TRUE(f["part"].get<std::string>().starts_with("Форма.ФормаДокумента"));
            // Every placeholder of the rule's texts is filled.
            for (const char* key : {"message", "why", "action"})
                EXPECT_EQ(f[key].get<std::string>().find('{'), std::string::npos) << f.dump();
        }
    }
}

// Replaces both the findings and the fixture of the previous step, so one test can go through
// several scenarios with the same two variables. The fixture is passed out so that its files are
// still there while the caller looks at the findings.
void checked(const FormCase& c, std::vector<Record>& findings, std::unique_ptr<FormFixture>& keep) {
    keep = write_fixture(c);
    findings = check_adopted_form(keep->files, cached_form_modules());
}

TEST(LoadForms, FindingsNameTheHandlersLinesAndFragments) {
    std::unique_ptr<FormFixture> keep;
    std::vector<Record> findings;
    checked({.form_events = kOnOpenBefore, .ext_module = kExtModule, .after_module = kOpenChanged},
            findings, keep);
    ASSERT_EQ(findings.size(), 1u);
    // A reference into findings, good only until the next call of checked(), which replaces the
    // vector.
    const Record& changed = findings[0];
    EXPECT_EQ(changed["part"], "Форма.ФормаДокумента.Событие.OnOpen");
    EXPECT_EQ(changed["extension_file"], "Documents/Заказ/Forms/ФормаДокумента/Ext/Form.xml");
    EXPECT_EQ(changed["extension_line"], 11);
    EXPECT_EQ(changed["details"]["handler"], "ПриОткрытии");
    EXPECT_EQ(changed["details"]["extension_handler"], "Расш_ПриОткрытииПеред");
    // The whole sentence is compared to pin how placeholders are filled: the call type "Before" is
    // shown as &Перед, and the event is described together with its owner, here the form.
    EXPECT_EQ(changed["message"],
              "Типовой обработчик ПриОткрытии (событие формы OnOpen) изменился; расширение "
              "перехватывает его (&Перед: Расш_ПриОткрытииПеред).");
    // In spite of the key names, the old and new texts hold the code of the typical handler from
    // the modules. Only the extension's fragment is XML here, the Event tag that intercepts it.
    EXPECT_TRUE(testing::contains(changed["old_xml_text"], "Сообщить(\"Открыта\");"));
    EXPECT_TRUE(testing::contains(changed["new_xml_text"], "Сообщить(\"Форма открыта\");"));
    EXPECT_TRUE(testing::contains(changed["extension_xml_text"],
                                  "callType=\"Before\">Расш_ПриОткрытииПеред</Event>"));

    checked({.commands = kPrintAfter,
             .ext_module = kExtModule,
             .after_form = {{"<Command name=\"Печать\" id=\"1\">",
                             "<Command name=\"ПечатьДокумента\" id=\"7\">"}}},
            findings, keep);
    ASSERT_EQ(findings.size(), 1u);
    // The edit changes the id from 1 to 7 as well as the name, so the rename cannot be recognised
    // by id. What the two commands still share is the action ПечатьВыполнить.
    EXPECT_EQ(findings[0]["details"]["new_name"], "ПечатьДокумента");
    EXPECT_TRUE(testing::contains(findings[0]["action"], "ПечатьДокумента"));

    checked({.form_events = kOnOpenBefore,
             .ext_module = kExtModule,
             .after_form = {{">ПриОткрытии<", ">ПриОткрытииФормы<"}}},
            findings, keep);
    ASSERT_EQ(findings.size(), 1u);
    // Only the form is edited here and the module keeps ПриОткрытии, so the new name can come only
    // from the Event tag of the AFTER form.
    EXPECT_EQ(findings[0]["details"]["new_name"], "ПриОткрытииФормы");

    // The module's reference: its file and line; the intercepted element's
    // reference names the typical handlers on it.
    checked({.element_events = kChangeAfter,
             .ext_module = ext_module_with("\nПроцедура Расш_Настроить()\n\tЭлементы.Комментарий."
                                           "Видимость = Ложь;\nКонецПроцедуры\n"),
             .after_form = {{"<InputField name=\"Контрагент\"", "<CheckBoxField name=\"Флаг\""},
                            {"</InputField>", "</CheckBoxField>"},
                            kRemoveComment.front()}},
            findings, keep);
    // Two lost elements, found in different ways: Контрагент through the interception in the
    // extension's form, Комментарий through the module's code. The form's finding comes first,
    // then the module's, then the one about the base. Флаг keeps id 2 and the place of Контрагент,
    // yet does not stand in for it.
    ASSERT_EQ(summary(findings),
              (std::vector<std::string>{"FORM_ELEMENT_MISSING HIGH", "FORM_ELEMENT_MISSING HIGH",
                                        "FORM_BASE_CHANGED INFO"}));
    EXPECT_EQ(findings[0]["details"]["element"], "Контрагент");
    // For an intercepted element this is the line of the element's own tag in the extension's
    // form, 16, and not that of the Event inside it.
    EXPECT_EQ(findings[0]["extension_line"], 16);
    EXPECT_EQ(findings[0]["details"]["handlers"], Record::array({"КонтрагентПриИзменении"}));
    EXPECT_EQ(findings[1]["details"]["element"], "Комментарий");
    // The finding points to the module and not the form, although the fixture gives a relative
    // name only for the form.
    EXPECT_EQ(findings[1]["extension_file"],
              "Documents/Заказ/Forms/ФормаДокумента/Ext/Form/Module.bsl");
    EXPECT_EQ(findings[1]["extension_line"], 24);
    // The module's code gives only a name, so the kind has to be looked up in a form that still
    // has the element.
    EXPECT_EQ(findings[1]["details"]["kind"], "InputField");
    // Контрагент and Комментарий gone, Флаг added: three elements differ.
    EXPECT_EQ(findings[2]["details"]["count"], 3);
}

// A form that cannot be read must neither stop the run nor hide the others. The third form is
// sound and comes last, so its usual finding proves that the check went on after two failures.
TEST(LoadForms, AnUnreadableFileIsAFindingOfItsFormOnly) {
    const FormCase plain{.form_events = kOnOpenBefore, .ext_module = kExtModule};
    auto broken_ext = write_fixture(plain);
    // Overwrites the extension's form after the fixture was built. Event is closed by </Events>,
    // so the XML is malformed, while the typical files of the same fixture remain readable.
    testing::write_file_bytes(broken_ext->files.extension_form,
                              "<Form xmlns=\"http://v8.1c.ru/8.3/xcf/logform\">\n<Events>\n"
                              "<Event name=\"OnOpen\" callType=\"Before\">Расш</Events>\n");
    // Here the extension's form is fine and the AFTER form lacks its closing </Form>, which the
    // reader must treat as an error even though everything before it was complete.
    auto broken_after = write_fixture(
        {.form_events = kOnOpenBefore, .ext_module = kExtModule, .after_form = {{"</Form>", ""}}});
    auto good = write_fixture(
        {.form_events = kOnOpenBefore, .ext_module = kExtModule, .after_module = kOpenChanged});
    const std::vector<Record> findings = check_adopted_forms(
        {broken_ext->files, broken_after->files, good->files}, cached_form_modules());
    // Findings follow the order in which the forms were passed in. Each broken form gives exactly
    // one, with nothing about its interceptions, although both intercept OnOpen.
    ASSERT_EQ(summary(findings),
              (std::vector<std::string>{"FORM_FILE_UNREADABLE HIGH", "FORM_FILE_UNREADABLE HIGH",
                                        "FORM_HANDLER_CHANGED REVIEW"}));
    EXPECT_TRUE(findings[0]["message"].get<std::string>().starts_with(
        "Не удалось прочитать Documents/Заказ/Forms/ФормаДокумента/Ext/Form.xml: ошибка XML:"))
        << findings[0]["message"];
    // The relative path is the same on every side, so the message has to say which one failed.
    EXPECT_TRUE(testing::contains(findings[1]["message"], "after"));
}

TEST(LoadForms, RulesHaveDistinctCodesAndAllTexts) {
    std::set<std::string> codes;
    // Goes over the rule table itself and not over findings, so a rule that no case above triggers
    // is checked as well.
    for (const LoadRule& r : form_load_rules()) {
        // insert() returns false in second when the code is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(codes.insert(std::string(r.code)).second) << r.code;
        // The severity is plain text, so a misspelt value would compile and pass unseen without
        // this list. A new level has to be added here too.
        EXPECT_TRUE(r.severity == "CRITICAL" || r.severity == "HIGH" || r.severity == "REVIEW" ||
                    r.severity == "INFO")
            << r.code;
        EXPECT_FALSE(r.what.empty() || r.why.empty() || r.action.empty()) << r.code;
    }
}

}  // namespace
}  // namespace korvane
