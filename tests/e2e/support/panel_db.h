// The panel's database as the end-to-end cases read it back from the server:
// its credentials file, its schema, and the queries that zelvora-db-steps runs
// with the server's own client (its "sql=" steps).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::e2e {

// The panel's tables after the initial schema, as information_schema shows
// them: table, column, type, nullable, default, extra, key; in column order.
// The first line is empty.
inline constexpr std::string_view kInitialSchemaColumns = R"(
administrators	adminid	int(11)	NO	NULL	auto_increment	PRI
administrators	username	varchar(30)	NO	NULL		
administrators	password	varchar(100)	NO	NULL		
administrators	emailaddress	varchar(50)	NO	NULL		
administrators	firstname	varchar(100)	NO	NULL		
administrators	lastname	varchar(100)	NO	NULL		
administrators	status	varchar(10)	NO	'Active'		
administrators	loginalert	int(1)	NO	1		
administrators	created	int(50)	NO	NULL		
adminlog	adminid	int(11)	NO	NULL		
adminlog	vserverid	int(20)	NO	NULL		
adminlog	action	varchar(30)	NO	NULL		
adminlog	status	text	NO	NULL		
adminlog	date	varchar(50)	NO	NULL		
adminlog	requestipaddress	varchar(50)	NO	NULL		
adminlog	outputdata	text	NO	NULL		
authenticationlog	date	varchar(200)	NO	NULL		
authenticationlog	ipaddress	varchar(200)	NO	NULL		
authenticationlog	host	varchar(200)	NO	NULL		
authenticationlog	username	varchar(200)	NO	NULL		
authenticationlog	type	varchar(200)	NO	NULL		
authenticationlog	status	varchar(200)	NO	NULL		
bandwidthstatistics	vserverid	int(11)	NO	NULL		
bandwidthstatistics	date	int(20)	NO	NULL		
bandwidthstatistics	bwused	text	NO	NULL		
bandwidthstatistics	bwlimit	text	NO	NULL		
clientlog	clientid	int(20)	NO	NULL		
clientlog	vserverid	int(11)	NO	NULL		
clientlog	action	varchar(30)	NO	NULL		
clientlog	status	text	NO	NULL		
clientlog	date	varchar(50)	NO	NULL		
clientlog	requestipaddress	varchar(50)	NO	NULL		
clientlog	outputdata	text	NO	NULL		
clients	clientid	int(11)	NO	NULL	auto_increment	PRI
clients	resellerid	int(11)	NO	0		
clients	username	varchar(40)	NO	NULL		
clients	password	varchar(100)	NO	NULL		
clients	emailaddress	varchar(100)	NO	NULL		
clients	firstname	varchar(50)	NO	NULL		
clients	lastname	varchar(50)	NO	NULL		
clients	company	varchar(50)	NO	NULL		
clients	level	varchar(20)	NO	'Client'		
clients	status	varchar(20)	NO	'Active'		
clients	vcode	varchar(64)	NO	NULL		
clients	loginalert	int(1)	NO	1		
clients	created	int(100)	NO	NULL		
configuration	links	int(1)	NO	1		
configuration	support	int(1)	NO	NULL		
configuration	supporturl	varchar(200)	NO	NULL		
configuration	kburl	varchar(200)	NO	NULL		
configuration	emailaddress	varchar(100)	NO	NULL		
configuration	company	varchar(100)	NO	NULL		
configuration	admintemplate	varchar(100)	NO	'default'		
configuration	clienttemplate	varchar(100)	NO	'default'		
configuration	rememberme	int(1)	NO	NULL		
configuration	vmlistajax	int(1)	NO	1		
ipaddresses	ipaddressid	int(20)	NO	NULL	auto_increment	PRI
ipaddresses	blockid	int(11)	NO	NULL		
ipaddresses	nodeid	varchar(30)	NO	NULL		
ipaddresses	assignnodeid	int(11)	NO	NULL		
ipaddresses	ipaddress	varchar(30)	NO	NULL		
ipaddresses	vserverid	int(20)	NO	NULL		
ipaddresses	bandwidthused	text	NO	NULL		
ipblocknodes	blockid	int(11)	NO	NULL		
ipblocknodes	nodeid	int(11)	NO	NULL		
ipblocks	blockid	int(11)	NO	NULL	auto_increment	PRI
ipblocks	name	varchar(100)	NO	NULL		
ipblocks	gateway	varchar(100)	NO	NULL		
ipblocks	nameserver1	varchar(100)	NO	NULL		
ipblocks	nameserver2	varchar(100)	NO	NULL		
ipblocks	nodes	text	NO	NULL		
links	resellerid	int(11)	NO	NULL		
links	name	varchar(30)	NO	NULL		
links	url	text	NO	NULL		
nodes	nodeid	int(11)	NO	NULL	auto_increment	PRI
nodes	name	varchar(100)	NO	NULL		
nodes	ip	varchar(30)	NO	NULL		
nodes	hostname	varchar(100)	NO	NULL		
nodes	idkey	varchar(100)	NO	NULL		
nodes	password	varchar(100)	NO	NULL		
nodes	country	varchar(100)	NO	NULL		
nodes	city	varchar(100)	NO	NULL		
nodes	port	int(10)	NO	NULL		
nodes	status	varchar(20)	NO	'Active'		
nodes	type	varchar(100)	NO	'openvz'		
nodes	arch	varchar(10)	NO	'x86_64'		
plans	planid	int(11)	NO	NULL	auto_increment	PRI
plans	name	varchar(200)	NO	NULL		
plans	ram	varchar(200)	NO	NULL		
plans	burst	varchar(200)	NO	NULL		
plans	swap	varchar(100)	NO	NULL		
plans	disk	varchar(200)	NO	NULL		
plans	bandwidth	varchar(200)	NO	NULL		
plans	type	varchar(100)	NO	NULL		
plans	cpuunits	varchar(100)	NO	'1000'		
plans	cpus	varchar(100)	NO	'4'		
plans	cpulimit	varchar(100)	NO	NULL		
resellerapi	id	int(11)	NO	NULL	auto_increment	PRI
resellerapi	resellerid	int(11)	NO	NULL		
resellerapi	apikey	text	NO	NULL		
resellerapi	apihash	text	NO	NULL		
resellerapi	ipaddresses	varchar(50)	NO	NULL		
resellerapi	status	varchar(10)	NO	NULL		
resellerapi	ipchecking	int(1)	NO	1		
systemmessages	messageid	int(30)	NO	NULL	auto_increment	PRI
systemmessages	date	int(30)	NO	NULL		
systemmessages	subject	text	NO	NULL		
systemmessages	content	text	NO	NULL		
systemmessages	viewed	int(1)	NO	0		
templates	templateid	int(11)	NO	NULL	auto_increment	PRI
templates	type	varchar(30)	NO	NULL		
templates	catid	int(10)	NO	NULL		
templates	filename	varchar(200)	NO	NULL		
templates	friendlyname	varchar(200)	NO	NULL		
templates	description	text	NO	NULL		
templates	icon	varchar(100)	NO	NULL		
templates	minmem	int(50)	NO	65536		
templates	status	varchar(30)	NO	NULL		
templates	arch	varchar(10)	NO	'i386'		
vservers	vserverid	int(11)	NO	NULL	auto_increment	PRI
vservers	clientid	int(11)	NO	NULL		
vservers	ctid	int(11)	NO	NULL		
vservers	nodeid	int(11)	NO	NULL		
vservers	mainipaddress	varchar(30)	NO	NULL		
vservers	consoleusername	varchar(100)	NO	NULL		
vservers	consolepassword	varchar(200)	NO	NULL		
vservers	hostname	varchar(100)	NO	NULL		
vservers	disabled	int(1)	NO	0		
vservers	disabledreseller	int(1)	NO	0		
vservers	type	varchar(20)	NO	'openvz'		
vservers	disk	varchar(30)	NO	NULL		
vservers	diskused	int(100)	NO	NULL		
vservers	bandwidth	varchar(100)	NO	NULL		
vservers	bandwidthused	text	NO	NULL		
vservers	ram	varchar(30)	NO	NULL		
vservers	burst	varchar(30)	NO	NULL		
vservers	ramused	text	NO	NULL		
vservers	template	varchar(200)	NO	NULL		
vservers	templatename	varchar(200)	NO	NULL		
vservers	rootpassword	varchar(200)	NO	NULL		
vzdata	vserverid	int(11)	NO	NULL		PRI
vzdata	vz_avnumproc	varchar(100)	NO	NULL		
vzdata	vz_numproc	varchar(100)	NO	NULL		
vzdata	vz_numtcpsock	varchar(100)	NO	NULL		
vzdata	vz_numothersock	varchar(100)	NO	NULL		
vzdata	vz_vmguarpages	varchar(100)	NO	NULL		
vzdata	vz_kmemsize	varchar(100)	NO	NULL		
vzdata	vz_tcpsndbuf	varchar(100)	NO	NULL		
vzdata	vz_tcprcvbuf	varchar(100)	NO	NULL		
vzdata	vz_othersockbuf	varchar(100)	NO	NULL		
vzdata	vz_dgramrcvbuf	varchar(100)	NO	NULL		
vzdata	vz_oomguarpages	varchar(100)	NO	NULL		
vzdata	vz_lockedpages	varchar(100)	NO	NULL		
vzdata	vz_shmpages	varchar(100)	NO	NULL		
vzdata	vz_privvmpages	varchar(100)	NO	NULL		
vzdata	vz_numfile	varchar(100)	NO	NULL		
vzdata	vz_numflock	varchar(100)	NO	NULL		
vzdata	vz_numpty	varchar(100)	NO	NULL		
vzdata	vz_numsiginfo	varchar(100)	NO	NULL		
vzdata	vz_dcachesize	varchar(100)	NO	NULL		
vzdata	vz_physpages	varchar(100)	NO	NULL		
vzdata	vz_numiptent	varchar(100)	NO	NULL		
vzdata	vz_diskspace	varchar(100)	NO	NULL		
vzdata	vz_diskinodes	varchar(100)	NO	NULL		
vzdata	vz_quotatime	varchar(100)	NO	NULL		
vzdata	vz_cpuunits	varchar(100)	NO	NULL		
vzdata	vz_quotaugidlimit	varchar(100)	NO	NULL		
vzdata	vz_cpulimit	varchar(100)	NO	NULL		
vzdata	vz_meminfo	varchar(100)	NO	NULL		
vzdata	vz_cpus	varchar(100)	NO	NULL		
vzdata	tap	int(1)	NO	0		
)";

// The query that lists them so, for the panel's database `db`.
inline constexpr std::string_view kSchemaColumnsQuery =
    "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, IFNULL(COLUMN_DEFAULT, 'NULL'), "
    "EXTRA, COLUMN_KEY FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '{}' ORDER BY "
    "TABLE_NAME, ORDINAL_POSITION";

// The values of the credentials line in the order the line gives them. The literal localhost
// before the last one is required by ParseCredentials but not kept. A parsed value consists of
// letters and digits alone, 15 of them for db and for user, 30 for password and 50 for enc. It
// therefore holds no colon, bar or quote, and can stand in a field of SqlStep or between the
// quotes of kSchemaColumnsQuery without escaping.
struct Credentials {
  // ParseCredentials fills these by position from the groups of its pattern. As all four are
  // strings, another order here would still compile and would put, say, the user name where the
  // database name belongs, so change both together. For a line of the shape a:b:c:localhost:d, db
  // is a, user is b, password is c and enc is d. A default-made object holds four empty strings,
  // which ParseCredentials does not return: text that does not fit gives nullopt instead.
  std::string db, user, password, enc;
};

// The values of a credentials file that holds exactly its one line.
std::optional<Credentials> ParseCredentials(const std::string& text);

// The zelvora-db-steps step that runs `query` with the server's own client as
// the OS account `uid`, logging in as `user` with `password` ("-" for none).
std::string SqlStep(const std::string& uid, const std::string& user, const std::string& password,
                    const std::string& query);

// What the sql= steps printed, in order: the client's output and exit status.
struct SqlOutcome {
  // The bytes between the opening line and the exit marker, unchanged: the tabs between columns
  // and the final newline stay, so an expected value has to contain them. The block "<<<
  // sql\n1\n>>> exit 0\n" gives "1\n", and a client that printed nothing gives an empty string.
  // The marker need not start a line, so output without a final newline is kept whole too; output
  // that itself contained a complete exit marker would end there.
  std::string out;
  // SqlBlocks overwrites this with the number from the exit marker, so -1 remains just in an
  // outcome made by other means and cannot be mistaken for success. The pattern accepts a minus
  // sign, so a printed -1 reads the same as the default.
  int exit = -1;
};
// Outcomes come in the order of their blocks, so with one block per step the outcome at index 1
// belongs to the second sql= step. Text outside the blocks is skipped without an error, and a
// block whose exit marker is missing is not reported by itself. Text without a complete block
// gives an empty vector, so check the size before indexing. An exit number too large for an int
// makes std::stoi throw std::out_of_range.
std::vector<SqlOutcome> SqlBlocks(const std::string& out);

}  // namespace zelvora::e2e
