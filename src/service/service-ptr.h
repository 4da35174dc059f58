/* unique_ptr holders for the libcurl and libxml2 objects of the service
 * units, so that every exit path releases them. */
#ifndef CANTILO_SERVICE_PTR_H
#define CANTILO_SERVICE_PTR_H

#ifndef __cplusplus
#error "service-ptr.h is for C++ units only"
#endif

#include <curl/curl.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <memory>

namespace cantilo {

// CURL is a typedef of void in libcurl, so std::default_delete could not destroy it; unique_ptr
// calls this only for a non-null handle.
struct CurlEasyDeleter {
  void operator() (CURL *handle) const { curl_easy_cleanup (handle); }
};
// Frees every node from the given one on, so the holder must own the head of the list.
struct CurlSlistDeleter {
  void operator() (curl_slist *list) const { curl_slist_free_all (list); }
};
struct CurlUrlDeleter {
  void operator() (CURLU *url) const { curl_url_cleanup (url); }
};
// For strings that libcurl allocated, such as those from curl_url_get; g_free or free may not
// match its allocator.
struct CurlStringDeleter {
  void operator() (char *text) const { curl_free (text); }
};
// Frees the whole tree, so node pointers taken from the document die with it.
struct XmlDocDeleter {
  void operator() (xmlDoc *doc) const { xmlFreeDoc (doc); }
};
struct XmlCharDeleter {
  // xmlFree follows libxml2's configured allocator, which may differ from free.
  void operator() (xmlChar *text) const { xmlFree (text); }
};

using CurlPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlStringPtr = std::unique_ptr<char, CurlStringDeleter>;
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharDeleter>;

} // namespace cantilo

#endif
