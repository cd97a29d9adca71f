import QtQuick
import Corvena.Ui

// A legal document opened from the settings, on the app's page stack.
LegalDocumentPage {
    id: page
    property SettingsRoutes routes
    onDocumentRequested: id => { if (page.routes) page.routes.open(id) }
    onCloseRequested: if (page.routes) page.routes.back()
}
