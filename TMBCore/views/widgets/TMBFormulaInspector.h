#pragma once
// The formula editor: the body of one formula in a monospaced text view, a live preview drawn through
// the formula presentation, a message line (the parse error or an instruction), Cancel (Escape) and
// Apply (Ctrl+Return). It never edits the document: Apply hands a body that renders to its editing delegate,
// which answers whether the edit was made; on success the editor closes, on refusal it stays open with
// the delegate's sentence. Undo in the body editor is the editor's own.

#include "TMBCore/formula/TMBFormulaPresentation.h"
#include "TMBCore/views/TMBPageObjects.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace TMB {

class TMBFormulaInspector;

class TMBFormulaInspectorDelegate {
public:
    virtual ~TMBFormulaInspectorDelegate() = default;
    // True when the body was applied; otherwise false, with a sentence in `error` when there is one.
    virtual bool formulaInspectorApplyBody(TMBFormulaInspector& inspector, const QString& body, QString* error) = 0;
    // Told once, after the editor closed.
    virtual void formulaInspectorDidClose(TMBFormulaInspector& inspector) = 0;
};

enum class TMBFormulaOwnerKind { inlineFormula = 0, blockFormula = 1 };

class TMBFormulaInspector : public QWidget {
public:
    TMBFormulaInspector(const QString& body, Formula::TMBFormulaSourceRange ownerSource, TMBFormulaOwnerKind kind,
                        std::uint64_t revision, Loftra::TMBFormulaSelectionBinding binding, Text::Font font,
                        QWidget* parent);

    // Held weakly: `lifetime` going away leaves the editor without a delegate.
    void setEditingDelegate(TMBFormulaInspectorDelegate* delegate, QObject* lifetime);
    // Shows the editor as a pop-up at a point in global coordinates, its body editor focused.
    void showAt(const QPoint& origin);

    Formula::TMBFormulaSourceRange ownerSource() const { return ownerSource_; }
    std::uint64_t sourceRevision() const { return revision_; }
    TMBFormulaOwnerKind ownerKind() const { return kind_; }
    const QString& originalBody() const { return originalBody_; }
    const Loftra::TMBFormulaSelectionBinding& selectionBinding() const { return binding_; }
    QPlainTextEdit* bodyEditor() const { return bodyEditor_; }
    QString message() const;
    // The rendered preview; null when the body does not render.
    QImage previewImage() const;

    void updatePreview();
    void apply();
    void cancel();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool composing() const;

    Formula::TMBFormulaSourceRange ownerSource_;
    std::uint64_t revision_;
    TMBFormulaOwnerKind kind_;
    QString originalBody_;
    Loftra::TMBFormulaSelectionBinding binding_;
    Text::Font font_;
    QPlainTextEdit* bodyEditor_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* message_ = nullptr;
    TMBFormulaInspectorDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateLifetime_;
    bool renders_ = false; // the body parses and lays out
    bool closingByCommand_ = false;
    bool closed_ = false;
};

} // namespace TMB
