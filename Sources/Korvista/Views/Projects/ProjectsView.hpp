#pragma once

#include <QScrollArea>
#include <string>
#include <vector>

#include "Korvista/Models/Projects/ProjectsRules.hpp"

class QFrame;
class QLabel;
class QVBoxLayout;

namespace korvista {

class DesktopActions;
class PageRegistry;
class PipelineServices;
class SymbolView;

// The Projects page: development servers grouped by project folder, their ports, activity and use, with a
// stop that asks first, and the other listening ports.
class ProjectsView final : public QScrollArea {
public:
    ProjectsView(PipelineServices& pipeline, DesktopActions& desktop, QWidget* parent = nullptr);

private:
    void rebuild();
    QWidget* serverRow(const DevServer& server, QWidget* parent);
    QWidget* otherPorts(const std::vector<OpenPort>& ports, QWidget* parent);
    void stop(const DevServer& server);
    void showToast(const ProjectsRules::Toast& toast);

    PipelineServices& pipeline_;
    DesktopActions& desktop_;
    std::string home_;
    QLabel* title_;
    QLabel* subtitle_;
    QFrame* toast_;
    SymbolView* toastSymbol_;
    QLabel* toastText_;
    QVBoxLayout* body_;
    bool showOtherPorts_ = false;
};

// Registers the page "projects".
void registerProjectsView(PageRegistry& pages, PipelineServices& pipeline, DesktopActions& desktop);

}  // namespace korvista
