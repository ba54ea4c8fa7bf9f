// The panel's initial schema: for each of its tables a drop and a create
// statement, every table MyISAM in latin1 with every column NOT NULL.
#pragma once

#include <string_view>

#include "base/text.h"

namespace zelvora::db {

// The drop is what empties the table on a repeated run, and IF EXISTS lets a first run pass, where
// no table is there yet. Applying the schema to a panel in use therefore deletes its rows.
inline constexpr std::string_view kDropAdm = "DROP TABLE IF EXISTS administrators";
// The number in int(1) or int(50) is a display width, not a range: both are four-byte integers. In
// strict SQL mode only adminid, status and loginalert can be left out of an insert, so
// InsertAdmStatement supplies the rest, with empty strings and 0 where it has no value.
inline constexpr std::string_view kCreateAdm =
    "CREATE TABLE IF NOT EXISTS administrators ("
    "`adminid` int(11) NOT NULL AUTO_INCREMENT, "
    "`username` varchar(30) NOT NULL, "
    "`password` varchar(100) NOT NULL, "
    "`emailaddress` varchar(50) NOT NULL, "
    "`firstname` varchar(100) NOT NULL, "
    "`lastname` varchar(100) NOT NULL, "
    "`status` varchar(10) NOT NULL DEFAULT 'Active', "
    "`loginalert` int(1) NOT NULL DEFAULT '1', "
    "`created` int(50) NOT NULL, "
    "PRIMARY KEY (`adminid`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropAdminlog = "DROP TABLE IF EXISTS adminlog";
// With no key, equal rows are accepted and a search by adminid or vserverid reads the whole table.
// The date is text, so sorting by it follows the characters and matches time order only if the
// written form does.
inline constexpr std::string_view kCreateAdminlog =
    "CREATE TABLE IF NOT EXISTS adminlog ("
    "`adminid` int(11) NOT NULL, "
    "`vserverid` int(20) NOT NULL, "
    "`action` varchar(30) NOT NULL, "
    "`status` text NOT NULL, "
    "`date` varchar(50) NOT NULL, "
    "`requestipaddress` varchar(50) NOT NULL, "
    "`outputdata` text NOT NULL"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropAuthenticationlog = "DROP TABLE IF EXISTS authenticationlog";
// Each column is text of at most 200 characters. A longer value is refused in strict SQL mode and
// cut short otherwise.
inline constexpr std::string_view kCreateAuthenticationlog =
    "CREATE TABLE IF NOT EXISTS authenticationlog ("
    "`date` varchar(200) NOT NULL, "
    "`ipaddress` varchar(200) NOT NULL, "
    "`host` varchar(200) NOT NULL, "
    "`username` varchar(200) NOT NULL, "
    "`type` varchar(200) NOT NULL, "
    "`status` varchar(200) NOT NULL"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropBandwidthstatistics =
    "DROP TABLE IF EXISTS bandwidthstatistics";
// Nothing stops two rows for the same vserverid and date. Both amounts are text: compared as such,
// '9' is greater than '10', so they must be converted to numbers before comparing or sorting.
inline constexpr std::string_view kCreateBandwidthstatistics =
    "CREATE TABLE IF NOT EXISTS bandwidthstatistics ("
    "`vserverid` int(11) NOT NULL, "
    "`date` int(20) NOT NULL, "
    "`bwused` text NOT NULL, "
    "`bwlimit` text NOT NULL"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropClientlog = "DROP TABLE IF EXISTS clientlog";
// Has the columns of adminlog with clientid in place of adminid. The differing widths of
// vserverid, int(20) there and int(11) here, do not change what it can hold.
inline constexpr std::string_view kCreateClientlog =
    "CREATE TABLE IF NOT EXISTS clientlog ("
    "`clientid` int(20) NOT NULL, "
    "`vserverid` int(11) NOT NULL, "
    "`action` varchar(30) NOT NULL, "
    "`status` text NOT NULL, "
    "`date` varchar(50) NOT NULL, "
    "`requestipaddress` varchar(50) NOT NULL, "
    "`outputdata` text NOT NULL"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropClients = "DROP TABLE IF EXISTS clients";
// Only clientid is unique: the table accepts a second client with the same username or email
// address, so code that adds clients must check for that itself.
inline constexpr std::string_view kCreateClients =
    "CREATE TABLE IF NOT EXISTS clients ("
    "`clientid` int(11) NOT NULL AUTO_INCREMENT, "
    "`resellerid` int(11) NOT NULL DEFAULT '0', "
    "`username` varchar(40) NOT NULL, "
    "`password` varchar(100) NOT NULL, "
    "`emailaddress` varchar(100) NOT NULL, "
    "`firstname` varchar(50) NOT NULL, "
    "`lastname` varchar(50) NOT NULL, "
    "`company` varchar(50) NOT NULL, "
    "`level` varchar(20) NOT NULL DEFAULT 'Client', "
    "`status` varchar(20) NOT NULL DEFAULT 'Active', "
    "`vcode` varchar(64) NOT NULL, "
    "`loginalert` int(1) NOT NULL DEFAULT '1', "
    "`created` int(100) NOT NULL, "
    "PRIMARY KEY (`clientid`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropConfiguration = "DROP TABLE IF EXISTS configuration";
// No key and no id: the first row comes from kInsertConfiguration, and a second insert would add a
// row rather than replace it. A new column needs a default or a value in that insert, or strict
// SQL mode refuses the insert.
inline constexpr std::string_view kCreateConfiguration =
    "CREATE TABLE IF NOT EXISTS configuration ("
    "`links` int(1) NOT NULL DEFAULT '1', "
    "`support` int(1) NOT NULL, "
    "`supporturl` varchar(200) NOT NULL, "
    "`kburl` varchar(200) NOT NULL, "
    "`emailaddress` varchar(100) NOT NULL, "
    "`company` varchar(100) NOT NULL, "
    "`admintemplate` varchar(100) NOT NULL DEFAULT 'default', "
    "`clienttemplate` varchar(100) NOT NULL DEFAULT 'default', "
    "`rememberme` int(1) NOT NULL, "
    "`vmlistajax` int(1) NOT NULL DEFAULT '1'"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropIpaddresses = "DROP TABLE IF EXISTS ipaddresses";
// nodeid is text here but an integer in nodes, so comparing the two makes the server convert. The
// address itself is not unique.
inline constexpr std::string_view kCreateIpaddresses =
    "CREATE TABLE IF NOT EXISTS ipaddresses ("
    "`ipaddressid` int(20) NOT NULL AUTO_INCREMENT, "
    "`blockid` int(11) NOT NULL, "
    "`nodeid` varchar(30) NOT NULL, "
    "`assignnodeid` int(11) NOT NULL, "
    "`ipaddress` varchar(30) NOT NULL, "
    "`vserverid` int(20) NOT NULL, "
    "`bandwidthused` text NOT NULL, "
    "PRIMARY KEY (`ipaddressid`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropIblocknodes = "DROP TABLE IF EXISTS ipblocknodes";
// Pairs a block with a node. MyISAM enforces no foreign keys, so deleting either side leaves its
// pairs behind, and the same pair can be stored twice.
inline constexpr std::string_view kCreateIpblocknodes =
    "CREATE TABLE IF NOT EXISTS ipblocknodes ("
    "`blockid` int(11) NOT NULL, "
    "`nodeid` int(11) NOT NULL"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropIpblocks = "DROP TABLE IF EXISTS ipblocks";
inline constexpr std::string_view kCreateIpblocks =
    "CREATE TABLE IF NOT EXISTS ipblocks ("
    "`blockid` int(11) NOT NULL AUTO_INCREMENT, "
    "`name` varchar(100) NOT NULL, "
    "`gateway` varchar(100) NOT NULL, "
    "`nameserver1` varchar(100) NOT NULL, "
    "`nameserver2` varchar(100) NOT NULL, "
    "`nodes` text NOT NULL, "
    "PRIMARY KEY (`blockid`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropLinks = "DROP TABLE IF EXISTS links";
inline constexpr std::string_view kCreateLinks =
    "CREATE TABLE IF NOT EXISTS links ("
    "`resellerid` int(11) NOT NULL, "
    "`name` varchar(30) NOT NULL, "
    "`url` text NOT NULL"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropNodes = "DROP TABLE IF EXISTS nodes";
// kInsertNodes takes nodeid 1, so AUTO_INCREMENT continues with 2 for the next node.
// PostInstallationStatements finds the management node by that same 1, so the number must not
// change in one place alone.
inline constexpr std::string_view kCreateNodes =
    "CREATE TABLE IF NOT EXISTS nodes ("
    "`nodeid` int(11) NOT NULL AUTO_INCREMENT, "
    "`name` varchar(100) NOT NULL, "
    "`ip` varchar(30) NOT NULL, "
    "`hostname` varchar(100) NOT NULL, "
    "`idkey` varchar(100) NOT NULL, "
    "`password` varchar(100) NOT NULL, "
    "`country` varchar(100) NOT NULL, "
    "`city` varchar(100) NOT NULL, "
    "`port` int(10) NOT NULL, "
    "`status` varchar(20) NOT NULL DEFAULT 'Active', "
    "`type` varchar(100) NOT NULL DEFAULT 'openvz', "
    "`arch` varchar(10) NOT NULL DEFAULT 'x86_64', "
    "PRIMARY KEY (`nodeid`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropPlans = "DROP TABLE IF EXISTS plans";
// Sizes and limits are text, and the schema records no unit. As text, '512' sorts after '1024', so
// ordering plans by ram needs a conversion.
inline constexpr std::string_view kCreatePlans =
    "CREATE TABLE IF NOT EXISTS plans ("
    "`planid` int(11) NOT NULL AUTO_INCREMENT, "
    "`name` varchar(200) NOT NULL, "
    "`ram` varchar(200) NOT NULL, "
    "`burst` varchar(200) NOT NULL, "
    "`swap` varchar(100) NOT NULL, "
    "`disk` varchar(200) NOT NULL, "
    "`bandwidth` varchar(200) NOT NULL, "
    "`type` varchar(100) NOT NULL, "
    "`cpuunits` varchar(100) NOT NULL DEFAULT '1000', "
    "`cpus` varchar(100) NOT NULL DEFAULT '4', "
    "`cpulimit` varchar(100) NOT NULL, "
    "PRIMARY KEY (`planid`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropResellerapi = "DROP TABLE IF EXISTS resellerapi";
// apikey has no index, so a search by key reads the whole table, and equal keys are accepted.
inline constexpr std::string_view kCreateResellerapi =
    "CREATE TABLE IF NOT EXISTS resellerapi ("
    "`id` int(11) NOT NULL AUTO_INCREMENT, "
    "`resellerid` int(11) NOT NULL, "
    "`apikey` text NOT NULL, "
    "`apihash` text NOT NULL, "
    "`ipaddresses` varchar(50) NOT NULL, "
    "`status` varchar(10) NOT NULL, "
    "`ipchecking` int(1) NOT NULL DEFAULT 1, "
    "PRIMARY KEY (`id`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropSystemmessages = "DROP TABLE IF EXISTS systemmessages";
// date is an integer here, unlike the text dates of the log tables, so it sorts numerically.
// Characters that latin1 lacks cannot be kept in subject or content.
inline constexpr std::string_view kCreateSystemmessages =
    "CREATE TABLE IF NOT EXISTS systemmessages ("
    "`messageid` int(30) NOT NULL AUTO_INCREMENT, "
    "`date` int(30) NOT NULL, "
    "`subject` text NOT NULL, "
    "`content` text NOT NULL, "
    "`viewed` int(1) NOT NULL DEFAULT '0', "
    "PRIMARY KEY (`messageid`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropTemplates = "DROP TABLE IF EXISTS templates";
// arch defaults to 'i386' here but to 'x86_64' in nodes, so an insert for a 64-bit template must
// name the column.
inline constexpr std::string_view kCreateTemplates =
    "CREATE TABLE IF NOT EXISTS templates ("
    "`templateid` int(11) NOT NULL AUTO_INCREMENT, "
    "`type` varchar(30) NOT NULL, "
    "`catid` int(10) NOT NULL, "
    "`filename` varchar(200) NOT NULL, "
    "`friendlyname` varchar(200) NOT NULL, "
    "`description` text NOT NULL, "
    "`icon` varchar(100) NOT NULL, "
    "`minmem` int(50) NOT NULL DEFAULT '65536', "
    "`status` varchar(30) NOT NULL, "
    "`arch` varchar(10) NOT NULL DEFAULT 'i386', "
    "PRIMARY KEY (`templateid`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropVservers = "DROP TABLE IF EXISTS vservers";
// clientid and nodeid are plain numbers to the database: removing a client or node leaves its rows
// here. ctid is not unique either, so vserverid is the only key that is sure to pick one row.
inline constexpr std::string_view kCreateVservers =
    "CREATE TABLE IF NOT EXISTS vservers ("
    "`vserverid` int(11) NOT NULL AUTO_INCREMENT, "
    "`clientid` int(11) NOT NULL, "
    "`ctid` int(11) NOT NULL, "
    "`nodeid` int(11) NOT NULL, "
    "`mainipaddress` varchar(30) NOT NULL, "
    "`consoleusername` varchar(100) NOT NULL, "
    "`consolepassword` varchar(200) NOT NULL, "
    "`hostname` varchar(100) NOT NULL, "
    "`disabled` int(1) NOT NULL DEFAULT '0', "
    "`disabledreseller` int(1) NOT NULL DEFAULT '0', "
    "`type` varchar(20) NOT NULL DEFAULT 'openvz', "
    "`disk` varchar(30) NOT NULL, "
    "`diskused` int(100) NOT NULL, "
    "`bandwidth` varchar(100) NOT NULL, "
    "`bandwidthused` text NOT NULL, "
    "`ram` varchar(30) NOT NULL, "
    "`burst` varchar(30) NOT NULL, "
    "`ramused` text NOT NULL, "
    "`template` varchar(200) NOT NULL, "
    "`templatename` varchar(200) NOT NULL, "
    "`rootpassword` varchar(200) NOT NULL, "
    "PRIMARY KEY (`vserverid`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";
inline constexpr std::string_view kDropVzdata = "DROP TABLE IF EXISTS vzdata";
// vserverid is the primary key without AUTO_INCREMENT: the writer supplies it, and each id has at
// most one row. A second plain insert for an id fails as a duplicate, so refreshed figures need an
// update or a replace.
inline constexpr std::string_view kCreateVzdata =
    "CREATE TABLE IF NOT EXISTS vzdata ("
    "`vserverid` int(11) NOT NULL, "
    "`vz_avnumproc` varchar(100) NOT NULL, "
    "`vz_numproc` varchar(100) NOT NULL, "
    "`vz_numtcpsock` varchar(100) NOT NULL, "
    "`vz_numothersock` varchar(100) NOT NULL, "
    "`vz_vmguarpages` varchar(100) NOT NULL, "
    "`vz_kmemsize` varchar(100) NOT NULL, "
    "`vz_tcpsndbuf` varchar(100) NOT NULL, "
    "`vz_tcprcvbuf` varchar(100) NOT NULL, "
    "`vz_othersockbuf` varchar(100) NOT NULL, "
    "`vz_dgramrcvbuf` varchar(100) NOT NULL, "
    "`vz_oomguarpages` varchar(100) NOT NULL, "
    "`vz_lockedpages` varchar(100) NOT NULL, "
    "`vz_shmpages` varchar(100) NOT NULL, "
    "`vz_privvmpages` varchar(100) NOT NULL, "
    "`vz_numfile` varchar(100) NOT NULL, "
    "`vz_numflock` varchar(100) NOT NULL, "
    "`vz_numpty` varchar(100) NOT NULL, "
    "`vz_numsiginfo` varchar(100) NOT NULL, "
    "`vz_dcachesize` varchar(100) NOT NULL, "
    "`vz_physpages` varchar(100) NOT NULL, "
    "`vz_numiptent` varchar(100) NOT NULL, "
    "`vz_diskspace` varchar(100) NOT NULL, "
    "`vz_diskinodes` varchar(100) NOT NULL, "
    "`vz_quotatime` varchar(100) NOT NULL, "
    "`vz_cpuunits` varchar(100) NOT NULL, "
    "`vz_quotaugidlimit` varchar(100) NOT NULL, "
    "`vz_cpulimit` varchar(100) NOT NULL, "
    "`vz_meminfo` varchar(100) NOT NULL, "
    "`vz_cpus` varchar(100) NOT NULL, "
    "`tap` int(1) NOT NULL DEFAULT '0', "
    "PRIMARY KEY (`vserverid`)"
    ") ENGINE=MyISAM DEFAULT CHARSET=latin1";

// Filler of node 1's idkey and password: the management node's own row needs
// no key of its own.
inline constexpr std::string_view kLocalNodeFiller = "LOCALNODEKEYNOTINUSE";

// vmlistajax is not named and so takes its default of 1, while links is set to 0 against a column
// default of 1.
inline constexpr std::string_view kInsertConfiguration =
    "INSERT INTO configuration (links, support, supporturl, kburl, emailaddress, company, "
    "admintemplate, clienttemplate, rememberme) "
    "VALUES (0, 0, '', '', '', '', 'default', 'default', 0)";
// Ends inside an open quote, which the filler continues. ip and hostname start empty until
// PostInstallationStatements sets them; arch is not named and becomes 'x86_64'.
inline constexpr std::string_view kInsertNodesHead =
    "INSERT INTO nodes (nodeid, name, ip, hostname, idkey, password, country, city, port, status, "
    "type) VALUES (1, 'localhost', '', '', '";
// Closes the idkey literal and opens the one for password.
inline constexpr std::string_view kInsertNodesBetween = "', '";
// Closes password and supplies the last five named columns; the server converts '22' to the
// integer 22 for port.
inline constexpr std::string_view kInsertNodesTail = "', 'n/a', '', '22', 'Active', 'openvz')";
// Put together at compile time, in column order. The pieces are not escaped, so the filler must
// hold no quote or backslash.
inline constexpr std::string_view kInsertNodes =
    JoinedText<kInsertNodesHead, kLocalNodeFiller, kInsertNodesBetween, kLocalNodeFiller,
               kInsertNodesTail>::kValue;

}  // namespace zelvora::db
