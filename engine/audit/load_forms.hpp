#pragma once
// The load check of an extension's adopted forms: the form and its
// intercepted events and command actions against the typical form BEFORE
// and AFTER the update, the typical elements the extension refers to, and
// the change of the typical form against the extension's `<BaseForm>`.
//
// Call-site contract (one call per adopted form of the extension):
//   - `extension_form` is the extension's `…/Forms/<Имя>/Ext/Form.xml` (or
//     `CommonForms/<Имя>/Ext/Form.xml`); `extension_form_file` the same
//     relative to the extension root with "/" separators (it goes into the
//     findings' `extension_file`); `extension_module` its
//     `…/Ext/Form/Module.bsl`, empty when the form has no module.
//   - `before_form`/`before_module` and `after_form`/`after_module` are the
//     typical form's files in BEFORE and AFTER; an empty path means the file
//     is not in that dump (an empty `after_form` gives FORM_MISSING and
//     nothing else, so a caller that already reports the missing form as an
//     adopted part may skip the call for it).
//   - `object` and `part` label the findings ("Справочник.Номенклатура",
//     "Форма.ФормаЭлемента").
//   - `modules` gives the parsed module at a path (`cached_form_modules()`
//     reads each with load_module once; an audit can answer from the modules
//     it has loaded already); a module it cannot read throws KorvaneError,
//     which becomes a FORM_FILE_UNREADABLE finding.
//   - A finding's `part` is `part` followed by ".Событие.<event>",
//     ".Команда.<command>", ".Элемент.<element>[.Событие.<event>]" with the
//     names as the XML writes them (events in English: "OnOpen").
// A form file that cannot be read or is not well-formed XML gives one
// FORM_FILE_UNREADABLE finding for that form and the run goes on; a file
// over the XML read limit throws FileLimitError (it ends the run).
// Findings come in this order: the form's events, command actions, element
// events, elements the extension refers to, the change of the base.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/audit/load_finding.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/core/record.hpp"

namespace korvane {

struct AdoptedFormFiles {
    std::string object;
    std::string part;
    std::filesystem::path extension_form;
    std::string extension_form_file;
    std::filesystem::path extension_module;
    std::filesystem::path before_form;
    std::filesystem::path before_module;
    std::filesystem::path after_form;
    std::filesystem::path after_module;
};

// The parsed module at a path; the pointer stays valid while the source lives.
using FormModuleSource = std::function<const ModuleInfo*(const std::filesystem::path&)>;

// A source that reads and parses each module once and keeps it.
FormModuleSource cached_form_modules();

// The rules of the form checks, one row per code.
const std::vector<LoadRule>& form_load_rules();

// The load findings of one adopted form (records of make_load_finding).
std::vector<Record> check_adopted_form(const AdoptedFormFiles& form,
                                       const FormModuleSource& modules);
// The same for several forms, in their order.
std::vector<Record> check_adopted_forms(const std::vector<AdoptedFormFiles>& forms,
                                        const FormModuleSource& modules);

}  // namespace korvane
