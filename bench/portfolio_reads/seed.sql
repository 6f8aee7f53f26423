-- The gallery for the read benchmark: the catalogue of catalogue.sql (psql -v images=N), written
-- by one statement, as a restore or an import would be: the triggers of images fill the tables they
-- keep once for the whole statement.
\ir catalogue.sql

-- As autovacuum would soon: statistics, and the GIN pending lists merged into the indexes. The
-- counter tables are only analyzed: the reads of them are measured as the insert left them.
VACUUM ANALYZE images, image_tags;
ANALYZE image_categories, image_facets, image_tag_counts;
