#include "awsapi/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <limits>
#include <mutex>

namespace qf::awsapi {

namespace {

QString fromXmlChars(const xmlChar* text) {
    return text == nullptr ? QString() : QString::fromUtf8(reinterpret_cast<const char*>(text));
}

bool hasLocalName(const xmlNode* node, const char* localName) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(localName));
}

struct ParseState {
    bool sawDocumentType = false;
};

// AWS answers never carry a document type declaration; one can only serve entity tricks, so
// the parse stops the moment one begins, before any declaration inside it is read.
void refuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    static_cast<ParseState*>(ctxt->_private)->sawDocumentType = true;
    xmlStopParser(ctxt);
}

void ignoreError(void*, xmlErrorPtr) {}

struct ContextDeleter {
    void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};

} // namespace

QString XmlElement::localName() const {
    return fromXmlChars(node_->name);
}

QString XmlElement::text() const {
    QByteArray bytes;
    for (const xmlNode* child = node_->children; child != nullptr; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
            child->content != nullptr) {
            bytes.append(reinterpret_cast<const char*>(child->content));
        }
    }
    return QString::fromUtf8(bytes);
}

std::optional<XmlElement> XmlElement::child(const char* localName) const {
    for (const xmlNode* child = node_->children; child != nullptr; child = child->next) {
        if (hasLocalName(child, localName)) {
            return XmlElement(child);
        }
    }
    return std::nullopt;
}

std::vector<XmlElement> XmlElement::children(const char* localName) const {
    std::vector<XmlElement> found;
    for (const xmlNode* child = node_->children; child != nullptr; child = child->next) {
        if (hasLocalName(child, localName)) {
            found.emplace_back(child);
        }
    }
    return found;
}

std::optional<XmlElement> XmlElement::descendant(const char* localName) const {
    for (const xmlNode* child = node_->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (hasLocalName(child, localName)) {
            return XmlElement(child);
        }
        if (auto below = XmlElement(child).descendant(localName)) {
            return below;
        }
    }
    return std::nullopt;
}

std::unique_ptr<XmlDocument> XmlDocument::parse(const QByteArray& bytes, QString* whyNot) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    auto fail = [whyNot](const QString& reason) {
        if (whyNot != nullptr) {
            *whyNot = reason;
        }
        return std::unique_ptr<XmlDocument>();
    };
    if (bytes.isEmpty()) {
        return fail(QStringLiteral("the answer is empty"));
    }
    if (bytes.size() > std::numeric_limits<int>::max()) {
        return fail(QStringLiteral("the answer is too large"));
    }

    std::unique_ptr<xmlParserCtxt, ContextDeleter> ctxt(xmlNewParserCtxt());
    if (!ctxt || ctxt->sax == nullptr) {
        return fail(QStringLiteral("the XML parser could not start"));
    }
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->internalSubset = refuseDocumentType;
    ctxt->sax->externalSubset = refuseDocumentType;
    ctxt->sax->serror = ignoreError;

    // No XML_PARSE_NOENT, DTDLOAD, DTDATTR, XINCLUDE or HUGE: entities stay unexpanded, nothing
    // is loaded, and libxml2's own depth and size limits apply.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), bytes.constData(), static_cast<int>(bytes.size()),
                                      nullptr, nullptr, options);
    const bool wellFormed = ctxt->wellFormed != 0;
    const int line = ctxt->lastError.line;
    if (state.sawDocumentType) {
        xmlFreeDoc(doc);
        return fail(QStringLiteral("the XML carries a document type declaration"));
    }
    if (doc == nullptr || !wellFormed || xmlDocGetRootElement(doc) == nullptr) {
        xmlFreeDoc(doc);
        return fail(line > 0 ? QStringLiteral("the XML is not well-formed (line %1)").arg(line)
                             : QStringLiteral("the XML is not well-formed"));
    }
    return std::unique_ptr<XmlDocument>(new XmlDocument(doc));
}

XmlDocument::~XmlDocument() {
    xmlFreeDoc(doc_);
}

XmlElement XmlDocument::root() const {
    return XmlElement(xmlDocGetRootElement(doc_));
}

} // namespace qf::awsapi
