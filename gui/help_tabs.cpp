/*
 * Builds two static pages for the main window as plain widget trees: a long instruction text in a
 * read-only editor, and a column of cards, one for each companion program. The wording sits in
 * constant UTF-8 tables, and the builder functions turn it into QString while they create the
 * widgets. Both return a page that has no parent yet, so the caller has to place it in a parent
 * widget or delete it. No signal is connected and nothing is remembered between calls, so every
 * call gives an independent page.
 */
#include "gui/help_tabs.hpp"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

namespace korvane::gui {

namespace {

// Each element becomes one paragraph, and headings are ordinary elements in capitals. Adjacent
// literals without a comma join into one element, so the comma after a paragraph's last literal is
// what separates it from the next.
const char* const kHelpParagraphs[] = {
    "БЫСТРЫЙ СТАРТ",
    "1. Сделайте резервную копию рабочей базы. Korvane не должен быть единственной проверкой "
    "обновления.",
    "2. Подготовьте две XML/BSL-выгрузки типовой конфигурации: ДО обновления и ПОСЛЕ "
    "обновления. Используйте штатную выгрузку конфигурации в файлы из Конфигуратора. Korvane "
    "принимает папку выгрузки либо XML-файл внутри неё.",
    "3. Выгрузите расширение в файлы тем же штатным механизмом для расширения. Если расширений "
    "несколько, укажите общую папку и включите «Пакет: папка содержит несколько расширений».",
    "4. Нажмите «Проверить выгрузки». Затем рекомендуется открыть «План адаптации», чтобы "
    "увидеть места, где изменилась типовая логика, затронутая расширением.",
    "5. «Только анализ» строит отчёты и ничего не меняет. «Анализировать и исправлять» создаёт "
    "рабочую копию fixed-extension. Исходная выгрузка расширения не изменяется.",
    "6. В «Проверить предложения» сначала сравните ТИПОВАЯ ДО / ПОСЛЕ / РАСШИРЕНИЕ. Новая "
    "вкладка «Сравнение кода» показывает их рядом. Панели можно включать и отключать, а границы "
    "между ними двигать мышью. Пустые виртуальные строки нужны только для визуального "
    "выравнивания кода и в файлы не записываются.",
    "7. Предложение или альтернативу применяйте только после проверки. После завершения "
    "обязательно загрузите адаптированное расширение в тестовую базу, выполните штатную проверку "
    "1С и проверьте реальные пользовательские сценарии.",
    "AI — ВТОРОЕ МНЕНИЕ",
    "AI не обязателен и никогда не применяется автоматически. В текущей версии поддерживаются "
    "GigaChat, Ollama и Groq. Для GigaChat/Groq укажите URL, модель и API-ключ. Для локального "
    "Ollama ключ обычно не требуется; укажите URL сервера и модель. Кнопка «Проверить AI» "
    "проверяет подключение. В окне конфликта «AI-разбор» отправляет модели контекст конкретного "
    "конфликта и показывает рекомендацию отдельно.",
};

// Both pointers refer to string literals, which live as long as the program, so a card owns
// nothing and can be copied freely.
struct Card {
    const char* title;
    const char* description;
};

// The companion programs that come with Korvane. They have no web page of
// their own yet, so their buttons stay disabled.
const Card kCards[] = {
    {"korvane-cli — аудит и ремонт из консоли",
     "Те же анализ, исправление и пакетный режим без окна: для сценариев, CI и серверов "
     "без рабочего стола."},
    {"korvane-plan — проверка плана из консоли",
     "Список пунктов плана, их тексты, применение и откат правок, AI-разбор пункта — над той же "
     "папкой результатов, что и окно проверки."},
};

}  // namespace

QWidget* build_help_tab() {
    auto* page = new QFrame;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 14, 14, 14);
    auto* heading = new QLabel(QStringLiteral("Как подготовить данные и выполнить аудит"));
    QFont font = heading->font();
    font.setPointSize(14);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);

    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("help_text"));
    QFont body;
    // Qt tries the families in this order, so the second one serves systems that lack the first.
    body.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    body.setPointSize(10);
    text->setFont(body);
    text->document()->setDocumentMargin(10);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QStringList paragraphs;
    for (const char* p : kHelpParagraphs)
        paragraphs << QString::fromUtf8(p);
    // The separator goes between paragraphs and not after the last one, which leaves one blank
    // line between neighbours.
    text->setPlainText(paragraphs.join(QStringLiteral("\n\n")));
    text->setReadOnly(true);
    // The stretch factor gives spare height to the text, while the heading keeps its own.
    layout->addWidget(text, 1);
    return page;
}

QWidget* build_other_solutions_tab() {
    auto* page = new QFrame;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 14, 14, 14);
    auto* heading = new QLabel(QStringLiteral("Другие решения Korvane"));
    QFont font = heading->font();
    font.setPointSize(14);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    for (const Card& card : kCards) {
        auto* frame = new QGroupBox(QString::fromUtf8(card.title));
        auto* inner = new QVBoxLayout(frame);
        auto* description = new QLabel(QString::fromUtf8(card.description));
        // Wrapping has to be on before the height is measured below, or the result would be that
        // of unwrapped text. The measured width must stay equal to the fixed width.
        description->setWordWrap(true);
        description->setFixedWidth(850);  // wrapped at 850 pixels
        // A wrapped label in a group box is not given its wrapped height by itself.
        description->setMinimumHeight(description->heightForWidth(850));
        inner->addWidget(description);
        auto* open = new QPushButton(QStringLiteral("Открыть сайт"));
        open->setEnabled(false);
        open->setToolTip(QStringLiteral("Сайт продукта пока не опубликован; справка — в README."));
        inner->addWidget(open, 0, Qt::AlignLeft);
        layout->addWidget(frame);
    }
    // The trailing stretch takes the height left over, so the cards stay together at the top.
    layout->addStretch(1);
    return page;
}

}  // namespace korvane::gui
