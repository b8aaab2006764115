#pragma once

class QWidget;
class ProcessState;

// Help pages, the maker's web pages and the about box.
namespace Help {

void Contents(QWidget* owner);
void Index(QWidget* owner);
void OpenHomePage(const ProcessState& state);
void OpenUpdatesPage(const ProcessState& state);
void About(QWidget* owner, const ProcessState& state);

} // namespace Help
