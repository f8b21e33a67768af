// The desktop program's entry point: prepares OpenGL and the application object, reads the command
// line, takes the update lock, starts crash reporting, builds the main window and the objects that
// live beside it, starts the local web service, runs the event loop and tears everything down in
// reverse order of construction.

#include "app/app_shell.h"
#include "app/application_filters.h"
#include "app/application_style.h"
#include "app/bake_eye_report.h"
#include "app/bridge_host_actions.h"
#include "app/cold_start.h"
#include "app/dialog_host.h"
#include "app/managed_window.h"
#include "app/shared/analytics.h"
#include "app/shared/diagnostic_sink.h"
#include "app/shared/qt_translator.h"
#include "app/housekeeping/run_leftovers.h"
#include "app/shared/shortcut_state.h"
#include "app/housekeeping/transfer_cache.h"
#include "app/housekeeping/transfer_cache_housekeeper.h"
#include "app/housekeeping/transfer_cache_removal.h"
#include "geometry/transfer_lease_hooks.h"
#include "app/shared/window_presentation.h"
#include "app/startup_event.h"
#include "app/startup_hooks.h"
#include "app/startup_options.h"
#include "app/window.h"
#include "automation/local_connection.h"
#include "bake/engine/export_names.h"
#include "bake/evaluation/ao_denoise.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/model/project_files.h"
#include "platform/update_lock.h"
#include "bake/workspace.h"
#include "retopo/workspace/auto_retopo.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_smoke.h"
#include "sculpt/workspace.h"
#include "services/account_controller.h"
#include "services/automatic_update_offer.h"
#include "services/bridge_controller.h"
#include "services/bridge_update_notice.h"
#include "services/diagnostics_reporting.h"
#include "services/service_controller.h"
#include "services/web_service_process.h"
#include "smoke/host.h"
#include "smoke/ui_activity_probe.h"
#include "ui/function_menu_controller.h"
#include "ui/keyboard_layout_watch.h"
#include "ui/lab_keys.h"
#include "ui/shortcut_session_smoke.h"
#include "ui/window_placement.h"
#include "uv/document_service.h"
#include "uv/native_keys.h"
#include "uv/native_workbench.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QSurfaceFormat>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <memory>

namespace {

const QString programTitle = QStringLiteral("Tarvox 3D Studio");

// The per-user data root that holds the diagnostics and analytics folders.
QString localDataRoot()
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return root.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : root;
}

QByteArray indented(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace

int main(int argc, char** argv)
{
    const qint64 startedAtMs = QDateTime::currentMSecsSinceEpoch();

    // 1. OpenGL defaults before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSamples(4);
    QSurfaceFormat::setDefaultFormat(format);
    if (qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        qputenv("QSG_RHI_BACKEND", "opengl");

    // 2. The application object, its filters and style.
    QApplication app(argc, argv);
    app.installEventFilter(new QtUi::ControlHints(&app));
    app.setStyleSheet(QtUi::applicationStyleSheet()
                      + QStringLiteral("QToolTip{color:%1;background-color:%2;border:1px solid %3;border-radius:6px;padding:6px 9px;}")
                            .arg(QStringLiteral("#c3ceca"), QStringLiteral("#1e2223"), QStringLiteral("#3c4341")));
    app.installEventFilter(new NumericScrubFilter(&app));
    disableTabFocusNavigation(&app);
    // Baked maps as large as the Bake lab makes them must open again, and Bake scenes read from a
    // bridge transfer folder keep it claimed.
    Bake::allowLargestMapImages();
    Bake::setTransferFolderCheck(&QtUi::isUuidFolderWithin);
    Retopo::TransferLeaseHooks::install(&QtUi::isUuidFolderWithin, &QtUi::TransferCache::releaseFolder);
    // Bakes never export into a bridge transfer folder; the texels of every bake, and the denoising of AO
    // maps, are computed by the evaluation layer.
    Bake::setTransferCacheRoots(&QtUi::previousCacheRoots);
    Bake::installAoDenoiser();
    Bake::installMapEvaluation();

    // 3-4. Names, icon and Qt's own translations.
    QCoreApplication::setOrganizationName(QStringLiteral("TarvoxLab"));
    QCoreApplication::setApplicationName(QStringLiteral("TarvoxUVPrototype"));
    QGuiApplication::setApplicationDisplayName(programTitle);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarvox.ico")));
    QtUi::AppLanguage::installQtTranslator();

    // 5-6. Command line.
    const QStringList args = QCoreApplication::arguments();
    const QString programFolder = QCoreApplication::applicationDirPath();
    const bool nativeSmokeScriptGiven = Startup::hasFlag(args, QStringLiteral("--native-smoke-script"));
    const QString nativeSmokeScript = Startup::switchValue(args, QStringLiteral("--native-smoke-script"));
    const QString nativeSmokeSettings = Startup::switchValue(args, QStringLiteral("--native-smoke-settings"));
    if (nativeSmokeScriptGiven && !nativeSmokeSettings.isEmpty()) {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nativeSmokeSettings);
    }
    const QString webRoot = Startup::switchValue(args, QStringLiteral("--root"), programFolder + QStringLiteral("/web"));
    const QString smokeDirectory = Startup::smokeDirectory(args);
    const bool smokeRun = !smokeDirectory.isEmpty();
    const QString journalPath = Startup::switchValue(args, QStringLiteral("--native-smoke-profile-journal"));
    const QString profileToken = Startup::switchValue(args, QStringLiteral("--native-smoke-profile-token"));

    // 7. Clean-up mode: nothing else starts.
    if (Startup::hasFlag(args, QStringLiteral("--native-smoke-cleanup-profiles"))) {
        const QString file = Startup::switchValue(args, QStringLiteral("--native-smoke-cleanup-profiles"));
        if (!Startup::profileFileLocationAllowed(file, programFolder))
            return 2;
        const QJsonObject result = Automation::cleanupConnectionProfiles(file, profileToken);
        if (!QtUi::saveFileAtomically(file + QStringLiteral(".cleanup.json"), indented(result)))
            return 3;
        return result.value(QStringLiteral("ok")).toBool() ? 0 : 4;
    }

    // 8. Profile journal of a native smoke run.
    if (!journalPath.isEmpty()) {
        if (!nativeSmokeScriptGiven || !Startup::profileFileLocationAllowed(journalPath, programFolder)
            || !ProfileJournal::create(journalPath, profileToken))
            return 2;
    }

    // 9-10. Project to open and bridge session.
    const QString projectToOpen = Startup::projectToOpen(args);
    const QString bridgeSession = Startup::switchValue(args, QStringLiteral("--bridge-session"));
    if (!bridgeSession.isEmpty() && !Startup::isValidUuid(bridgeSession))
        return 2;

    // 11. Update lock of a managed installation.
    Platform::UpdateLock updateLock;
    const QString lockPath = Platform::UpdateLock::lockPathFor(programFolder);
    if (!lockPath.isEmpty() && !updateLock.acquire(lockPath)) {
        QMessageBox::warning(nullptr, programTitle, QStringLiteral("An update is being applied. Please try again shortly."),
                             QMessageBox::Ok);
        return 3;
    }

    // 12. Application-data folder and crash reporting.
    const QString appDataFolder = smokeRun ? smokeDirectory : QtUi::WebServiceProcess::applicationDataFolder();
    QDir().mkpath(appDataFolder);
    const QString diagnosticsFolder = smokeRun ? smokeDirectory + QStringLiteral("/diagnostics")
                                               : localDataRoot() + QStringLiteral("/Tarvox3D/diagnostics");
    Diagnostics::Reporting reporting(programFolder, diagnosticsFolder, smokeRun);
    // A run that was killed could not remove its session files, managed-window file and transfer
    // folder, the staging folders of its exports or its automatic retopology's exchange folder; those
    // whose owner process has ended go now.
    QtUi::WebServiceProcess::removeLeftovers(appDataFolder);
    QtUi::removeRecordsOfEndedRuns(appDataFolder + QStringLiteral("/managed-windows"));
    const QString stagingRecords = appDataFolder + QStringLiteral("/staging-records");
    QtUi::removeStagingOfEndedRuns(stagingRecords);
    QtUi::setStagingRecordFolder(stagingRecords);
    Retopo::removeAutoRetopoLeftovers();

    // 13. Diagnostic sink and the first quit hook.
    QtUi::setDiagnosticSink(Startup::diagnosticSinkFor(&reporting));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&reporting] {
        QtUi::setDiagnosticSink({});
        reporting.shutdown();
    });

    // 14. Transfer-cache housekeeping (never in smoke runs): a pass now and every five minutes, each on
    // the housekeeper's own thread, so that a large cache never holds up the window.
    QtUi::TransferCacheHousekeeper housekeeper;
    QTimer housekeeping;
    housekeeping.setInterval(300000);
    QObject::connect(&housekeeping, &QTimer::timeout, &housekeeper, &QtUi::TransferCacheHousekeeper::sweep);
    if (!smokeRun) {
        housekeeper.sweep();
        housekeeping.start();
    }
    // Project files restore deferred sources into the same cache (pruned there too, outside smoke runs).
    QtUi::installProjectCacheHooks(!smokeRun);

    // State that the window's callbacks read until the window is gone, so it outlives the window.
    bool loopEnded = false;
    Startup::ConsentFlags consent;
    bool deferPrivacy = nativeSmokeScriptGiven && !nativeSmokeScript.isEmpty()
        && Startup::hasFlag(args, QStringLiteral("--native-smoke-defer-privacy"));
    std::function<void()> heldPrivacyReply;

    // 15. The main window (its construction starts the UV document service).
    Window window;
    if (!projectToOpen.isEmpty() || !bridgeSession.isEmpty())
        window.closeHomeScreen();
    window.activeLabHook = [&window] { return Startup::activeLab(window); };

    // 16. Profile recorder of a native smoke run.
    if (!journalPath.isEmpty() && window.localConnection)
        window.localConnection->profileRecorder = Startup::makeProfileRecorder(journalPath, profileToken);

    // 17. Test host, key filters, keyboard-layout watch and function menu controller.
    auto* host = new Host(&window);
    host->labHub = window.labHub;
    host->smokeDirectory = smokeDirectory;
    host->applicationDataFolder = appDataFolder;
    UV::NativeKeys uvKeys(&window, &window);
    LabKeys::Filter labKeys(&window);
    host->labKeys = &labKeys;
    host->refreshToolShortcutTooltips();
    Startup::installWindowHooks(window, host);
    new QtUi::KeyboardLayoutWatch(host, window.shortcutRefreshHook, [] {
        return quint64(reinterpret_cast<quintptr>(QtUi::currentKeyboardLayout().get()));
    });
    QtUi::FunctionMenuController functionMenus(&window);
    functionMenus.activeLab = window.activeLabHook;
    window.functionMenuOpen = [menus = QPointer<QtUi::FunctionMenuController>(&functionMenus)] {
        return menus && menus->isOpen();
    };
    if (window.labHub && window.labHub->sculptWorkspace) {
        QPointer<QtUi::FunctionMenuController> menus(&functionMenus);
        QObject::connect(window.labHub->sculptWorkspace, &QObject::destroyed, &functionMenus, [menus] {
            if (menus && menus->currentLab == QLatin1String("sculpt"))
                menus->closeWithReason(QStringLiteral("sculpt-owner-destroyed"));
        });
    }
    QTimer::singleShot(0, &window, [&window] { window.requestInitialUVState(); });

    // 19. Smoke window.
    if (smokeRun) {
        if (!Startup::hasFlag(args, QStringLiteral("--native-smoke-visible")))
            window.setAttribute(Qt::WA_DontShowOnScreen);
        window.setProperty("smokeDirectory", smokeDirectory);
    }

    // 20. Bridge start.
    const QString bridgeWorkspace = Startup::switchValue(args, QStringLiteral("--bridge-workspace"), QStringLiteral("uv"));
    if (!bridgeSession.isEmpty() && bridgeWorkspace == QLatin1String("uv"))
        window.uvBridge = true;
    window.labHub->bakeWorkspace->uvServiceAvailable = true;
    window.labHub->publication->setNativePresentation(true);
    if (!bridgeSession.isEmpty()) {
        if (bridgeWorkspace == QLatin1String("bake"))
            window.labHub->labs->resetLabState();
        else
            window.labHub->switchLab(bridgeWorkspace);
    } else if (Startup::hasFlag(args, QStringLiteral("--smoke"))) {
        window.labHub->labs->activate(false);
    }

    // 21-22. Window id and managed-window file.
    QString windowId = Startup::switchValue(args, QStringLiteral("--window-id"));
    if (!windowId.isEmpty() && !Startup::isValidUuid(windowId))
        return 2;
    QString managedWindowFile;
    const QString launcherPath = qEnvironmentVariable("TARVOX_LAUNCHER_PATH");
    if (!launcherPath.isEmpty() && (!smokeRun || Startup::hasFlag(args, QStringLiteral("--smoke-managed")))) {
        if (windowId.isEmpty())
            windowId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        host->installationPath = QFileInfo(launcherPath).absolutePath();
        const QString folder = appDataFolder + QStringLiteral("/managed-windows");
        QDir().mkpath(folder);
        managedWindowFile = QtUi::managedWindowFilePath(folder, windowId);
        QtUi::saveFileAtomically(managedWindowFile,
                                 indented(QJsonObject{{QStringLiteral("id"), windowId},
                                                      {QStringLiteral("installation"), host->installationPath},
                                                      {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                                                      {QStringLiteral("bridgeSession"), bridgeSession}}));
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &app,
                         [folder, windowId] { QtUi::removeManagedWindowFile(folder, windowId); });

        // The launcher asks its windows to close before it applies an update.
        auto* managedPoll = new QTimer(&window);
        managedPoll->setInterval(500);
        QObject::connect(managedPoll, &QTimer::timeout, &window,
                         [&window, host = QPointer<Host>(host), poll = QtUi::ManagedWindowPoll{windowId, {}}]() mutable {
                             if (!host)
                                 return;
                             QtUi::pollRestartRequest(poll, host->installationPath,
                                                     [&window] { return window.closeOnOutsideRequest(); });
                         });
        managedPoll->start();
    }

    // 23. Host signals: only the bridge session this window was started for may close or steer it.
    QObject::connect(host, &Host::bridgeCloseRequested, &window, [&window, bridgeSession](const QString& session) {
        if (QtUi::isBoundBridgeSession(bridgeSession, session))
            window.closeOnOutsideRequest();
    });
    QObject::connect(host, &Host::bridgeWindowActionRequested, &window,
                     [&window, bridgeSession](const QString& session, const QString& action) {
                         if (QtUi::isBoundBridgeSession(bridgeSession, session))
                             QtUi::bridgeWindowAction(&window, window.presentation, action,
                                                      [&window] { return window.closeOnOutsideRequest(); });
                     });

    // 24. Analytics folder; Retopo and Bake smoke runs never send usage statistics.
    const QString analyticsFolder =
        smokeRun ? smokeDirectory + QStringLiteral("/analytics") : localDataRoot() + QStringLiteral("/Tarvox3D/analytics");
    if (Startup::hasFlag(args, QStringLiteral("--retopo-smoke")) || Startup::hasFlag(args, QStringLiteral("--bake-smoke"))) {
        QDir().mkpath(analyticsFolder);
        QtUi::saveFileAtomically(analyticsFolder + QStringLiteral("/consent.json"),
                                 indented(QJsonObject{{QStringLiteral("version"), 1},
                                                      {QStringLiteral("consent"), QStringLiteral("denied")},
                                                      {QStringLiteral("revision"), 1}}));
    }

    // 25. Service, account and bridge controllers.
    auto* serviceController = new QtUi::ServiceController(&window);
    auto* accountController = new QtUi::AccountController(&window);
    auto* bridgeController = new QtUi::BridgeController(&window);
    window.header->setAccountProfile(accountController->account());
    window.header->setBridgeState(bridgeController->statusDocument());
    // Bridge host actions. Those that reach the open project and the import of a sent scene are built;
    // the others answer that they are not available yet.
    auto bridgeTargetLab = std::make_shared<QString>();
    bridgeController->hostAction = [hub = QPointer<Retopo::Workspace>(window.labHub),
                                    controller = QPointer<QtUi::BridgeController>(bridgeController),
                                    bridgeTargetLab](const QString& action, const QJsonObject& parameters,
                                                     QtUi::BridgeController::Reply reply) {
        if (BridgeHost::answerProjectAction(hub, controller, bridgeTargetLab, action, parameters, reply) || !reply)
            return;
        static const QStringList known = {QStringLiteral("choose"), QStringLiteral("save"), QStringLiteral("export"),
                                          QStringLiteral("activate"),
                                          QStringLiteral("windowAction"), QStringLiteral("close")};
        reply({{QStringLiteral("error"), known.contains(action)
                                             ? QStringLiteral("Native bridge host action is not available in this build")
                                             : QStringLiteral("Unknown native bridge host action")}});
    };

    // 26. Ctrl+Return sends to the bridge.
    auto* sendShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Return")), &window);
    sendShortcut->setContext(Qt::WindowShortcut);
    QObject::connect(sendShortcut, &QShortcut::activated, &window, [&window] {
        if (!window.header || !window.header->bridgeSendHandler || QApplication::activeModalWidget())
            return;
        QWidget* focus = QApplication::focusWidget();
        if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QTextEdit*>(focus))
            return;
        if (!window.pendingLabEntered.isEmpty() && window.pendingLabEntered != window.currentLabId())
            return;
        window.header->bridgeSendHandler();
    });

    // 27. Dialog host.
    DialogHost dialogHost(&window);
    const QPointer<QtUi::ServiceController> service(serviceController);
    dialogHost.serviceAvailable = [service] { return !service.isNull(); };
    dialogHost.accountAction = [account = QPointer<QtUi::AccountController>(accountController)] {};
    dialogHost.publishAfterDialog = [hub = QPointer<Retopo::Workspace>(window.labHub)] {
        if (hub)
            hub->publication->schedulePublish();
    };
    dialogHost.openPortableSettings = [] {
        qWarning().noquote() << "Portable settings unavailable (BACKEND_UNAVAILABLE)";
    };
    dialogHost.serviceRequest = [service, &deferPrivacy, &heldPrivacyReply, &loopEnded](
                                    QString name, QJsonObject arguments, std::function<void(QJsonObject)> reply) {
        if (!service) {
            if (reply)
                reply(QJsonObject{{QStringLiteral("error"), QStringLiteral("Application is closing")}});
            return;
        }
        if (name != QLatin1String("privacy.open") || !deferPrivacy) {
            service->request(name, arguments, [reply](const QJsonObject& result) {
                if (reply)
                    reply(result);
            });
            return;
        }
        service->request(name, arguments, [reply, &deferPrivacy, &heldPrivacyReply, &loopEnded](const QJsonObject& result) {
            if (loopEnded)
                return;
            if (deferPrivacy) {
                heldPrivacyReply = [reply, result] {
                    if (reply)
                        reply(result);
                };
            } else if (reply) {
                reply(result);
            }
        });
    };
    window.servicePageOpener = [&dialogHost](const QString& page) { dialogHost.openServiceDialog(page); };
    window.settingsPageOpener = [&dialogHost](const QString& page) { dialogHost.openSettingsWindow(page); };
    window.keyMapOpener = [&dialogHost] { dialogHost.openSettingsWindow(QStringLiteral("Keymap")); };
    host->nativeDialogOpener = [&dialogHost](const QString& name) { dialogHost.openNativeDialog(name); };
    Window::configurePortableSettings(window);
    Window::configureLayoutSnapshots(window);

    // 28. Local web service, ready dispatch and privacy question.
    QtUi::WebServiceProcess webService;
    QtUi::WebServiceProcess::Options webOptions;
    webOptions.programFolder = programFolder;
    webOptions.webRoot = webRoot;
    webOptions.applicationDataFolder = appDataFolder;
    webOptions.bridgeSessionId = bridgeSession;
    if (smokeRun)
        webOptions.analyticsTestDir = analyticsFolder;
    if (!webService.prepare(webOptions))
        return 2;
    window.labHub->transferFolder = webService.transferFolder();
    webService.setControllers(serviceController, bridgeController);
    webService.startupError = [&window, &webService](const QString& text) {
        if (!webService.isQuitting() && !window.closingOnRequest)
            QtUi::WebServiceProcess::showStartupError(&window, text);
    };
    webService.readyListener = [&consent](const QUrl&) { consent.serviceReady = true; };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { QtUi::setAnalyticsSink({}); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&webService] { webService.removeDiscoveryFiles(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&webService] { webService.stop(); });

    auto* readyTimer = new QTimer(&window);
    readyTimer->setInterval(50);
    const bool retopoSmoke = Startup::hasFlag(args, QStringLiteral("--retopo-smoke"));
    QObject::connect(readyTimer, &QTimer::timeout, &window, [&, readyTimer] {
        if (!window.uvStateKnown)
            return;
        readyTimer->stop();
        window.labHub->publication->republish();
        if (!projectToOpen.isEmpty())
            window.labHub->projects->openTarvox(projectToOpen, {}, true);
        if (retopoSmoke)
            window.labHub->smoke->start(smokeDirectory);
        const QString startupEvent = qEnvironmentVariable("TARVOX_STARTUP_EVENT");
        if (!startupEvent.isEmpty()) {
            QFile managed(managedWindowFile);
            if (!managedWindowFile.isEmpty() && managed.open(QIODevice::ReadOnly)) {
                QJsonObject document = QJsonDocument::fromJson(managed.readAll()).object();
                managed.close();
                document.insert(QStringLiteral("ready"), true);
                QtUi::saveFileAtomically(managedWindowFile, indented(document));
            }
            Startup::signalStartupEvent(startupEvent);
        }
    });
    readyTimer->start();

    auto* privacyTimer = new QTimer(&window);
    privacyTimer->setInterval(500);
    QObject::connect(privacyTimer, &QTimer::timeout, &window, [&, privacyTimer] {
        if (!Startup::privacyQuestionDue(consent, window) || !service)
            return;
        consent.privacyPending = true;
        QPointer<QTimer> timer(privacyTimer);
        service->request(QStringLiteral("privacy.state"), {}, [&, timer](const QJsonObject& result) {
            if (loopEnded)
                return;
            Startup::privacyStateReply(consent, timer.data(), result,
                                       [&dialogHost](const QString& page) { dialogHost.openServiceDialog(page); });
        });
    });
    privacyTimer->start();

    // 29. Automatic update offer.
    QPointer<QtUi::AutomaticUpdateOffer> updateOffer = new QtUi::AutomaticUpdateOffer(&window);
    updateOffer->mayRun = [&consent, &window] { return Startup::updateOfferMayRun(consent, window); };
    updateOffer->isIdle = [&window] { return Startup::userIdle(window); };
    updateOffer->checkForUpdates = [service](std::function<void(const QJsonObject&)> reply) {
        if (service)
            service->request(QStringLiteral("updates.check"), {}, reply);
        else if (reply)
            reply(QJsonObject{{QStringLiteral("error"), QStringLiteral("Application is closing")}});
    };
    updateOffer->showUpdates = [&dialogHost] { dialogHost.openServiceDialog(QStringLiteral("updates")); };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [updateOffer] {
        if (updateOffer)
            updateOffer->stop();
    });
    updateOffer->start();

    // 30. F11 and F12 toggle full screen and the header.
    auto* fullscreenShortcut = new QShortcut(QKeySequence(Qt::Key_F11), &window);
    fullscreenShortcut->setObjectName(QStringLiteral("windowFullscreenShortcut"));
    fullscreenShortcut->setContext(Qt::WindowShortcut);
    fullscreenShortcut->setAutoRepeat(false);
    QObject::connect(fullscreenShortcut, &QShortcut::activated, &window,
                     [&window] { QtUi::WindowPresentation::toggle(window.presentation, QStringLiteral("fullscreen")); });
    auto* headerShortcut = new QShortcut(QKeySequence(Qt::Key_F12), &window);
    headerShortcut->setObjectName(QStringLiteral("windowHeaderShortcut"));
    headerShortcut->setContext(Qt::WindowShortcut);
    headerShortcut->setAutoRepeat(false);
    QObject::connect(headerShortcut, &QShortcut::activated, &window,
                     [&window] { QtUi::WindowPresentation::toggle(window.presentation, QStringLiteral("headerVisible")); });

    // 31. After an applied update, the first window of the new version points at changed bridge add-ons.
    if (!host->installationPath.isEmpty()) {
        auto* bridgeNotice = new QTimer(&window);
        bridgeNotice->setInterval(1000);
        QObject::connect(bridgeNotice, &QTimer::timeout, &window,
                         [bridgeNotice, host = QPointer<Host>(host), programFolder, since = startedAtMs - 120000] {
                             if (!host)
                                 return;
                             const bool settled = QtUi::pendingBridgeUpdateNotice(
                                 host->installationPath, programFolder, since,
                                 [](const QUrl& url) { return QDesktopServices::openUrl(url); });
                             if (settled)
                                 bridgeNotice->stop();
                         });
        bridgeNotice->start();
        QTimer::singleShot(180000, bridgeNotice, &QTimer::stop);
    }

    // 32. Native smoke run: its runner refuses every scenario it cannot run.
    if (!nativeSmokeScript.isEmpty()) {
        auto* activity = new UV::UiActivityProbe(&window);
        activity->watch(QStringLiteral("shell"), window.header);
        activity->watch(QStringLiteral("workbench"), window.uvWorkbench);
        for (const QString& lab : {QStringLiteral("retopo"), QStringLiteral("uv"), QStringLiteral("bake")}) {
            if (auto* tab = window.header->findChild<QPushButton*>(QStringLiteral("appShell_") + lab))
                activity->watch(QStringLiteral("tab-") + lab, tab);
        }
        auto* nativeSmoke = new UV::NativeSmoke(&window);
        nativeSmoke->window = &window;
        const bool hostReadyAtOnce = Startup::hasFlag(args, QStringLiteral("--native-read-host-ready"));
        nativeSmoke->hostReady = [hostReadyAtOnce, &consent, &window] {
            if (hostReadyAtOnce)
                return true;
            return consent.serviceReady && window.uvStartFinished && window.uvService && window.uvService->isReady()
                && window.uvService->isRunning() && window.labHub && !window.labHub->isBusy();
        };
        nativeSmoke->finish = [&window](bool passed) {
            window.closingOnRequest = true;
            QCoreApplication::exit(passed ? 0 : 4);
        };
        makeBakeEyeReportProbe(&window);
        auto* shortcutProbe = new QtUi::ShortcutSessionSmoke::Probe(&window);
        shortcutProbe->nativeShortcutReport = [&window] { return Startup::nativeShortcutReport(window); };
        if (smokeDirectory.isEmpty() || !nativeSmoke->run(nativeSmokeScript, smokeDirectory)) {
            qCritical().noquote() << "Invalid native smoke scenario or output directory";
            return 2;
        }
    }

    // 33. The web service starts just before the window is shown.
    webService.start();

    // 34. Show.
    if (!smokeRun) {
        QtUi::WindowPresentation::show(window.presentation);
    } else if (Startup::hasFlag(args, QStringLiteral("--native-smoke-native-frame"))) {
        window.setAttribute(Qt::WA_ShowWithoutActivating);
        window.showMaximized();
    } else {
        QtUi::showMaximizedOnScreen(&window);
    }

    // 35. Cold-start capture of a native smoke run.
    if (!nativeSmokeScript.isEmpty() && Startup::hasFlag(args, QStringLiteral("--native-smoke-cold-start")))
        Startup::captureColdStart(window, smokeDirectory);

    // 36. Smoke result poll and time-out.
    if (smokeRun) {
        auto* resultTimer = new QTimer(&window);
        resultTimer->setInterval(500);
        QObject::connect(resultTimer, &QTimer::timeout, resultTimer, [&window, &app, smokeDirectory] {
            if (!QFileInfo::exists(smokeDirectory + QStringLiteral("/browser-result.json")))
                return;
            window.grab().save(smokeDirectory + QStringLiteral("/window.png"));
            window.closingOnRequest = true;
            app.quit();
        });
        resultTimer->start();
        QTimer::singleShot(Startup::smokeTimeoutMs(args), &app, [] { QCoreApplication::exit(3); });
    }

    // 37. The event loop.
    const int code = QApplication::exec();
    loopEnded = true;
    return code;
}
