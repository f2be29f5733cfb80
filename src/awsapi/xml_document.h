#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace qf::awsapi {

// A read-only view of one element of an XmlDocument; valid while the document lives.
// Elements are matched by local name, so the default namespace of AWS answers does not matter.
class XmlElement {
public:
    explicit XmlElement(const _xmlNode* node)
        : node_(node) {}

    QString localName() const;
    // The element's text: its text and CDATA children joined (child elements are skipped).
    QString text() const;
    std::optional<XmlElement> child(const char* localName) const;
    std::vector<XmlElement> children(const char* localName) const;
    // The first element of this local name anywhere below this one, depth first.
    std::optional<XmlElement> descendant(const char* localName) const;

private:
    const _xmlNode* node_;
};

// A parsed XML document. Parsing never reaches the network or the file system and refuses any
// document type declaration, so neither external entities nor entity expansion can happen.
class XmlDocument {
public:
    // The document, or nothing with the reason in `whyNot` (which never quotes the input).
    static std::unique_ptr<XmlDocument> parse(const QByteArray& bytes, QString* whyNot);

    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    XmlElement root() const;

private:
    explicit XmlDocument(_xmlDoc* doc)
        : doc_(doc) {}
    _xmlDoc* doc_;
};

} // namespace qf::awsapi
